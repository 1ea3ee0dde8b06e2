/*
 * Drops crashes 30 seconds old or older before counting, so 0, 10 and 30 seconds make no loop.
 */
#include "shell/gtk/page_guard.h"

#include <algorithm>

namespace corvala::gtk {

bool note_crash(CrashHistory& history, std::int64_t now_us) {
    auto& times = history.times_us;
    std::erase_if(times, [&](std::int64_t t) { return now_us - t >= kCrashLoopWindowUs; });
    times.push_back(now_us);
    return times.size() >= kCrashLoopCrashes;
}

}  // namespace corvala::gtk
