// How long the client lets a page be stuck, crash or load before it takes the window back:
// the bounds, and the record of a web view's recent crashes.
#pragma once

#include <cstdint>
#include <vector>

namespace corvala::gtk {

// A navigation the client asked of a page by script waits this long for the page to take
// the script; a page that has not by then is stuck, and the engine navigates instead.
inline constexpr unsigned kScriptAnswerMs = 3000;
// The engine has found the web process unresponsive for this long: the prompt comes up.
inline constexpr unsigned kUnresponsivePromptMs = 2000;
// "Wait" on the prompt: it comes back after this long if the page is still stuck.
inline constexpr unsigned kPromptAgainMs = 10000;
// A main-frame load that has committed nothing after this long is stopped.
inline constexpr unsigned kStalledLoadSeconds = 30;
// A main-frame load pending for longer than this shows the progress line.
inline constexpr unsigned kBusyAfterMs = 400;

// This many crashes of a web view's web process within kCrashLoopWindowUs make a crash
// loop: the page is not reloaded again by itself.
inline constexpr std::size_t kCrashLoopCrashes = 3;
inline constexpr std::int64_t kCrashLoopWindowUs = 30'000'000;

// The times (monotonic microseconds) of a web view's crashes within the last window.
struct CrashHistory {
    std::vector<std::int64_t> times_us;
};

// Notes a crash at `now_us`; true when it makes a crash loop.
bool note_crash(CrashHistory& history, std::int64_t now_us);

}  // namespace corvala::gtk
