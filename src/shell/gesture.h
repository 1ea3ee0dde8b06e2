// The user's presses (a mouse button or a key in a window of the client), as the backend
// counts them from the real input events, and the rule for what a page may do once per press:
// hand a link to the system, download something a foreign origin started.
#pragma once

#include <cstdint>

namespace corvala {

// How long a press lets a page act on it (the HTML Standard's transient activation lasts
// about as long).
inline constexpr std::int64_t kGestureLifetimeMs = 5000;

struct UserInput {
    std::uint64_t serial = 0;  // of the last press; 0 before the first
    std::int64_t age_ms = 0;   // since that press
};

// The serial of the press that was taken last.
struct GestureGate {
    std::uint64_t taken = 0;
};

// Takes the last press for one action: true when there was one within kGestureLifetimeMs
// and nothing took it yet.
constexpr bool take_gesture(GestureGate& gate, const UserInput& input) {
    if (input.serial == 0 || input.serial <= gate.taken) return false;
    if (input.age_ms < 0 || input.age_ms > kGestureLifetimeMs) return false;
    gate.taken = input.serial;
    return true;
}

}  // namespace corvala
