#include "shell/gtk/window_fit.h"

#include <gtest/gtest.h>

namespace corvala::gtk {
namespace {

// The first-run window (1440 x 900 of web view and a 24-pixel menu bar) on the screens people
// have, with the frames their desktops draw.
TEST(WindowFit, TheWindowAndItsFrameStayInsideTheWorkArea) {
    struct Case {
        const char* what;
        Extent wanted, area, frame, fitted;
    } cases[] = {
        {"room to spare", {1440, 924}, {1920, 1052}, {10, 30}, {1440, 924}},
        {"exactly fits", {1440, 924}, {1450, 954}, {10, 30}, {1440, 924}},
        {"one pixel short each way", {1440, 924}, {1449, 953}, {10, 30}, {1439, 923}},
        {"1600 x 900, a 26-pixel panel, xfwm4's frame",
         {1440, 924},
         {1600, 874},
         {8, 28},
         {1440, 846}},
        {"1600 x 900 on Wayland, frame and panel unknown",
         {1440, 924},
         {1600, 900},
         {kUnknownFrame.width + kUnknownPanels.width, kUnknownFrame.height + kUnknownPanels.height},
         {1440, 804}},
        {"a tiny screen", {1440, 924}, {640, 480}, {8, 28}, {632, 452}},
        {"a frame larger than the area", {1440, 924}, {20, 20}, {40, 40}, {1, 1}},
        {"no area at all", {1440, 924}, {0, 0}, {0, 0}, {1, 1}},
        {"a negative frame counts as none", {1440, 924}, {1000, 800}, {-50, -50}, {1000, 800}},
        {"nothing asked stays nothing", {0, -1}, {1600, 900}, {8, 28}, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Extent got = fit_in_area(c.wanted, c.area, c.frame);
        EXPECT_EQ(got.width, c.fitted.width);
        EXPECT_EQ(got.height, c.fitted.height);
    }
}

// A frame centred too low (before its size was known) moves up just enough; one that fits
// stays; one longer than the area starts at its start (the title bar stays reachable).
TEST(WindowFit, AFrameSlidesIntoTheWorkArea) {
    struct Case {
        const char* what;
        int start, length, area_start, area_length, placed;
    } cases[] = {
        {"inside", 24, 876, 0, 900, 24},
        {"too low", 43, 877, 0, 900, 23},
        {"above the top", -30, 877, 0, 900, 0},
        {"below a top panel", 0, 800, 26, 874, 26},
        {"past the bottom of an area below a panel", 100, 800, 26, 874, 100},
        {"longer than the area", 50, 1000, 0, 900, 0},
        {"a second monitor", 1500, 1442, 1600, 1920, 1600},
        {"past its right edge", 3000, 1442, 1600, 1920, 2078},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(slide_into(c.start, c.length, c.area_start, c.area_length), c.placed);
    }
}

}  // namespace
}  // namespace corvala::gtk
