// The burst-then-rate rule: a few actions at once, then one per interval, whatever the clock
// does.
#include "shell/rate_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvala {
namespace {

TEST(RateLimit, ABurstThenOnePerInterval) {
    const RateLimit limit{3, 1000};
    const struct Case {
        const char* name;
        std::vector<std::int64_t> at_ms;
        std::string allowed;  // one letter a try: y allowed, n refused
    } cases[] = {
        {"a flood at one moment", {0, 0, 0, 0, 0, 0}, "yyynnn"},
        {"a first try late on the clock", {500000, 500000, 500000, 500000}, "yyyn"},
        {"one an interval after the burst", {0, 0, 0, 999, 1000, 1999, 2000}, "yyynyny"},
        {"credit earned while idle tops out at the burst",
         {0, 0, 0, 60000, 60000, 60000, 60000},
         "yyyyyyn"},
        {"refused tries do not set the credit back", {0, 0, 0, 400, 800, 1000, 1100}, "yyynnyn"},
        {"a clock that goes back earns nothing", {5000, 5000, 5000, 1000, 6000}, "yyyny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateState state;
        std::string got;
        for (std::int64_t at : c.at_ms)
            got += take_rate(state, limit, at) ? 'y' : 'n';
        EXPECT_EQ(got, c.allowed);
    }
}

}  // namespace
}  // namespace corvala
