/*
 * Plain integer clamping with no toolkit calls, so both functions depend on nothing but their
 * arguments.
 */
#include "shell/gtk/window_fit.h"

#include <algorithm>

namespace corvala::gtk {

Extent fit_in_area(Extent wanted, Extent area, Extent frame) {
    auto side = [](int wish, int room, int border) {
        if (wish <= 0) return wish;
        // A room of 1080 with a border of 48 caps a wish of 1200 at 1032.
        return std::min(wish, std::max(1, room - std::max(0, border)));
    };
    return {side(wanted.width, area.width, frame.width),
            side(wanted.height, area.height, frame.height)};
}

int slide_into(int start, int length, int area_start, int area_length) {
    const int last = area_start + area_length - std::max(0, length);
    // The outer max wins when the span is longer than the area, where last falls before
    // area_start.
    return std::max(area_start, std::min(start, last));
}

}  // namespace corvala::gtk
