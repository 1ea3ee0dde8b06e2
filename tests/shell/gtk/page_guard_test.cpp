#include "shell/gtk/page_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvala::gtk {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

// Crash times in seconds and whether each crash is the one that stops the reloading.
TEST(NoteCrash, ThreeWithinThirtySecondsMakeALoop) {
    const struct {
        const char* name;
        std::vector<double> at;
        std::vector<bool> loop;
    } cases[] = {
        {"one crash now and then", {0, 40, 80, 120}, {false, false, false, false}},
        {"three in a row", {0, 1, 2}, {false, false, true}},
        {"the third just inside the window", {0, 10, 29.9}, {false, false, true}},
        {"the first has left the window", {0, 10, 30}, {false, false, false}},
        {"a loop goes on being one", {0, 1, 2, 3, 4}, {false, false, true, true, true}},
        {"calm, then a new loop",
         {0, 1, 2, 100, 101, 102},
         {false, false, true, false, false, true}},
        {"two bursts far apart", {0, 1, 60, 61}, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashHistory history;
        std::vector<bool> loop;
        for (double t : c.at)
            loop.push_back(note_crash(history, static_cast<std::int64_t>(t * kSecond)));
        EXPECT_EQ(loop, c.loop);
        // Only the crashes of the last window are kept: the record does not grow without end.
        EXPECT_LE(history.times_us.size(), c.at.size());
        for (std::int64_t t : history.times_us)
            EXPECT_LT(static_cast<std::int64_t>(c.at.back() * kSecond) - t, kCrashLoopWindowUs);
    }
}

}  // namespace
}  // namespace corvala::gtk
