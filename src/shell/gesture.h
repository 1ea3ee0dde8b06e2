// The user's presses and what a page may do with them. A press is a mouse button or a key in a
// window of the client, which the backend sees, given to the document that got it as its frame
// reports it; or a choice in a page's own menu or tray icon, or an answer to its dialog, which
// belong to that page. Once per press, a document may hand a link to the system (window.open,
// a Ctrl/Shift click) or download something as a frame of a foreign origin. Links a heard
// product page asks the opener for need no press but a budget that refills with time.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>
#include "shell/rate_limit.h"

namespace corvala {

// How long a press lets a page act on it (the HTML Standard's transient activation lasts
// about as long).
inline constexpr std::int64_t kGestureLifetimeMs = 5000;
// How long after a press its frame may still report that it got it.
inline constexpr std::int64_t kPressClaimMs = 1000;

struct UserInput {
    std::uint64_t serial = 0;  // of the last press; 0 before the first
    std::int64_t age_ms = 0;   // since that press
    // The origin of the document that got it ("https://corvala.app", "null"); empty until
    // a frame reported it.
    std::string origin;
};

// The serial of the press that was taken last.
struct GestureGate {
    std::uint64_t taken = 0;
};

// Gives the last press to a document of `origin` that reports getting it: the first report
// within kPressClaimMs wins; later ones, and reports of no press, change nothing.
inline bool claim_press(UserInput& input, std::string_view origin) {
    if (input.serial == 0 || !input.origin.empty() || origin.empty()) return false;
    if (input.age_ms < 0 || input.age_ms > kPressClaimMs) return false;
    input.origin = std::string(origin);
    return true;
}

// Whether the last press is there for an action of a document of `origin`: within
// kGestureLifetimeMs, got by a document of that origin, and not taken yet.
inline bool gesture_pending(const GestureGate& gate, const UserInput& input,
                            std::string_view origin) {
    if (input.serial == 0 || input.serial <= gate.taken) return false;
    if (input.age_ms < 0 || input.age_ms > kGestureLifetimeMs) return false;
    return !origin.empty() && input.origin == origin;
}

// Takes the last press for one action of a document of `origin` (see gesture_pending).
inline bool take_gesture(GestureGate& gate, const UserInput& input, std::string_view origin) {
    if (!gesture_pending(gate, input, origin)) return false;
    gate.taken = input.serial;
    return true;
}

// Takes the last press for an action the engine says that press led to (a download of a
// data: address names no document that started it): when it is press `serial`, within
// kGestureLifetimeMs and not taken yet, whichever document got it.
inline bool take_press(GestureGate& gate, const UserInput& input, std::uint64_t serial) {
    if (serial == 0 || input.serial != serial || serial <= gate.taken) return false;
    if (input.age_ms < 0 || input.age_ms > kGestureLifetimeMs) return false;
    gate.taken = serial;
    return true;
}

// Links handed to the system for heard pages: a burst of 4, then one more a second.
inline constexpr RateLimit kLinkRate{4, 1000};

}  // namespace corvala
