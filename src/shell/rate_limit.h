// A burst, then a steady rate: what pages may do as fast as they like a few times and after
// that about once per interval (a token bucket, counted in milliseconds of credit).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace corvala {

struct RateLimit {
    std::int64_t burst = 1;           // actions allowed at once
    std::int64_t interval_ms = 1000;  // one more allowed per interval
};

struct RateState {
    std::int64_t credit_ms = -1;  // negative: never used yet, a whole burst is there
    std::int64_t at_ms = 0;       // when the credit was last counted
};

// Takes one action at `now_ms` of a monotonic clock: true when the limit allows it.
constexpr bool take_rate(RateState& state, const RateLimit& limit, std::int64_t now_ms) {
    const std::int64_t full = limit.burst * limit.interval_ms;
    const std::int64_t earned = std::max<std::int64_t>(0, now_ms - state.at_ms);
    const std::int64_t credit =
        state.credit_ms < 0 ? full : std::min(full, state.credit_ms + earned);
    state.at_ms = std::max(state.at_ms, now_ms);
    if (credit < limit.interval_ms) {
        state.credit_ms = credit;
        return false;
    }
    state.credit_ms = credit - limit.interval_ms;
    return true;
}

// The monotonic clock take_rate is given in the client.
inline std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace corvala
