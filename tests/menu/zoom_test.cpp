// Zoom steps from the menu: plain double arithmetic, stored and applied on every step.
#include <string>
#include <vector>

#include "client_harness.h"
#include "menu/menu.h"
#include "menu/zoom.h"

namespace corvala::test {
namespace {

double stored(App& app) {
    auto held = app.state<ZoomState>().lock();
    EXPECT_TRUE(held.ok());
    return held ? **held : -1.0;
}

std::vector<std::string> zoom_lines(const std::vector<double>& factors) {
    std::vector<std::string> lines;
    for (double f : factors)
        lines.push_back("set_zoom main " + headless::format_double(f));
    return lines;
}

struct ZoomSequence {
    const char* name;
    std::vector<ZoomStep> steps;
    std::vector<double> applied;  // exact values, one per step
};

TEST(ApplyZoom, Sequences) {
    using enum ZoomStep;
    std::vector<double> twenty_in;
    double f = 1.0;
    for (int i = 0; i < 19; ++i)
        twenty_in.push_back(f += 0.1);
    twenty_in.push_back(3.0);
    const ZoomSequence sequences[] = {
        {"twenty zoom-ins end at exactly 3.0", std::vector<ZoomStep>(20, In), twenty_in},
        {"zoom-outs reach exactly 0.5 and stay",
         std::vector<ZoomStep>(8, Out),
         {0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.5000000000000001, 0.5, 0.5, 0.5}},
        {"in then out returns exactly 1.0", {In, Out}, {1.1, 1.0}},
        {"reset at 1.0 applies 1.0", {Reset}, {1.0}},
        {"reset after steps", {In, In, Reset}, {1.1, 1.2000000000000002, 1.0}},
    };
    for (const ZoomSequence& s : sequences) {
        SCOPED_TRACE(s.name);
        Harness h = start();
        for (ZoomStep step : s.steps)
            apply_zoom(*h.app, step);
        EXPECT_EQ(h.backend().log_of({"set_zoom"}), zoom_lines(s.applied));
        EXPECT_EQ(stored(*h.app), s.applied.back());
        EXPECT_EQ(h.backend().window("main")->zoom, s.applied.back());
    }
    EXPECT_EQ(twenty_in[1], 1.2000000000000002);
    EXPECT_EQ(twenty_in[2], 1.3000000000000003);
    EXPECT_EQ(twenty_in[18], 2.9000000000000017);
}

TEST(ApplyZoom, AtTheUpperLimitInAppliesThreeAgainAndOutGivesTwoPointNine) {
    Harness h = start();
    for (int i = 0; i < 20; ++i)
        apply_zoom(*h.app, ZoomStep::In);
    h.backend().clear_log();
    apply_zoom(*h.app, ZoomStep::In);
    apply_zoom(*h.app, ZoomStep::Out);
    EXPECT_EQ(h.backend().log_of({"set_zoom"}), zoom_lines({3.0, 2.9}));
}

TEST(ApplyZoom, WithoutAWindowTheFactorIsStoredNotApplied) {
    Harness h = start();
    auto main = *h.backend().window("main");
    h.backend().remove_window("main");
    apply_zoom(*h.app, ZoomStep::In);
    apply_zoom(*h.app, ZoomStep::In);
    EXPECT_TRUE(h.backend().log_of({"set_zoom"}).empty());
    EXPECT_EQ(stored(*h.app), 1.2000000000000002);
    // The first step once the window is back applies the result of all of them.
    ASSERT_TRUE(h.backend().create_window(main.config).ok());
    apply_zoom(*h.app, ZoomStep::In);
    EXPECT_EQ(h.backend().log_of({"set_zoom"}), zoom_lines({1.3000000000000003}));
}

TEST(ApplyZoom, AFailedApplyKeepsTheStoredFactor) {
    Harness h = start();
    h.backend().fail("set_zoom", Times::Once);
    apply_zoom(*h.app, ZoomStep::In);
    apply_zoom(*h.app, ZoomStep::In);
    EXPECT_EQ(h.backend().log_of({"set_zoom"}), zoom_lines({1.1, 1.2000000000000002}));
    EXPECT_EQ(h.backend().window("main")->zoom, 1.2000000000000002);
}

TEST(ApplyZoom, MenuItemsStepTheZoom) {
    Harness h = start();
    for (const char* id : {"m12", "m12", "m13", "m11"})
        h.backend().activate_menu_item(id);
    EXPECT_EQ(h.backend().log_of({"set_zoom"}), zoom_lines({1.1, 1.2000000000000002, 1.1, 1.0}));
}

TEST(ApplyZoomDeathTest, PoisonedStateStops) {
    Harness h = start();
    try {
        auto held = h.app->state<ZoomState>().lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH(apply_zoom(*h.app, ZoomStep::In), "zoom state poisoned");
}

}  // namespace
}  // namespace corvala::test
