// How large a window may be on the monitor it shows on: what is asked of it, less what the
// desktop keeps (its panels) and what the window's frame adds, so that the title bar and the
// bottom edge both stay on the screen.
#pragma once

namespace corvala::gtk {

// A width and height in logical pixels.
struct Extent {
    int width = 0;
    int height = 0;
    bool operator==(const Extent&) const = default;
};

// The frame the window manager adds around a window that has not shown yet, when it is not
// known: a title bar and borders as large as the common desktops draw them.
inline constexpr Extent kUnknownFrame{16, 48};
// Where the toolkit learns nothing of the desktop's panels (a Wayland session: the work area
// is the whole monitor), room for one: a top bar or a task bar.
inline constexpr Extent kUnknownPanels{0, 48};

// The window's size (without its frame) that fits `wanted` into `area` together with
// `frame`: each side the smaller of the wish and the area less the frame, and at least 1.
// A side wished 0 or less stays as it is (nothing asked).
Extent fit_in_area(Extent wanted, Extent area, Extent frame);

// Where a span (a window's frame, across or down) of `length` starting at `start` goes to lie
// inside the area's span: moved just far enough, and to the area's start when it is longer.
int slide_into(int start, int length, int area_start, int area_length);

}  // namespace corvala::gtk
