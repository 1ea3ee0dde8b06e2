// Following a window, updating its record, and putting a window back from its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "shell/window_state/window_state.h"
#include "temp_folder.h"

namespace ws = corvala::window_state;
using corvala::make_error;
using corvala::Result;
using corvala::Status;

namespace {

// A window as the rules see it: its current state, a log of what was asked of it and done to
// it, and the name of one call that fails.
struct FakeWindow {
    // These defaults describe a normal 800x600 window at 50,60 with a frame, so a test sets only
    // the answers that differ from that.
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    ws::Size inner{800, 600};
    ws::Position outer{50, 60};
    std::string failing;  // name of the call that fails, empty for none
    std::vector<std::string> log;

    // Logs the call before checking for failure, so a query that fails is still the last log
    // entry. The error text is the name plus " failed", which lets tests tell which call an error
    // came from.
    template <class T>
    Result<T> answer(const char* name, T value) {
        log.push_back(name);
        if (failing == name) return make_error(std::string(name) + " failed");
        return value;
    }
    // The logged entry carries the arguments, while failure is matched on the bare name. With
    // failing set to "set_position", a call logs "set_position 0,0" and returns "set_position
    // failed".
    Status act(std::string entry, const char* name) {
        log.push_back(std::move(entry));
        if (failing == name) return make_error(std::string(name) + " failed");
        return {};
    }

    // The callbacks capture this and read the fields when they are called, not when the struct is
    // built. The fake must therefore stay alive and in place for as long as the queries are in
    // use.
    ws::WindowQueries queries() {
        return ws::WindowQueries{
            .is_maximized = [this] { return answer("is_maximized", maximized); },
            .is_minimized = [this] { return answer("is_minimized", minimized); },
            .is_fullscreen = [this] { return answer("is_fullscreen", fullscreen); },
            .is_decorated = [this] { return answer("is_decorated", decorated); },
            .inner_size = [this] { return answer("inner_size", inner); },
            .outer_position = [this] { return answer("outer_position", outer); },
        };
    }
    // Actions only write to the log and never change the fake's own fields. A query made after
    // set_inner_size still reports the size the test put in inner.
    ws::WindowActions actions() {
        return ws::WindowActions{
            .set_decorations =
                [this](bool on) {
                    return act(std::string("set_decorations ") + (on ? "on" : "off"),
                               "set_decorations");
                },
            .set_position =
                [this](ws::Position p) {
                    return act("set_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                               "set_position");
                },
            .set_inner_size =
                [this](ws::Size s) {
                    return act("set_inner_size " + std::to_string(s.width) + "x" +
                                   std::to_string(s.height),
                               "set_inner_size");
                },
            .maximize = [this] { return act("maximize", "maximize"); },
            .set_fullscreen = [this] { return act("set_fullscreen", "set_fullscreen"); },
        };
    }
};

using Log = std::vector<std::string>;

// Builds a record whose position counts as known. The previous position stays at its default of
// 0,0 and the window stays visible, decorated, not maximized and not fullscreen, so a test that
// needs other values sets them afterwards.
ws::WindowRecord record_at(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    ws::WindowRecord r;
    r.position_known = true;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

// Origin first, then size: x runs from 0 to 1919 and y from 0 to 1079.
const std::vector<ws::Monitor> kOneMonitor = {{0, 0, 1920, 1080}};

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

TEST(WindowRecord, NewRecordIsEmptyAndAnyChangeIsNot) {
    // The defaults matter because an empty record is treated as no record at all when a window is
    // created, and these are the values that count as empty.
    ws::WindowRecord r;
    EXPECT_TRUE(r.is_empty());
    EXPECT_EQ(r.width, 0u);
    EXPECT_TRUE(r.visible);
    EXPECT_TRUE(r.decorated);
    EXPECT_FALSE(r.maximized);
    EXPECT_FALSE(r.fullscreen);
    // Captureless lambdas convert to plain function pointers, so each change fits in one table.
    // Each is a single field moved off its default, including ones where the change is to false or
    // to a negative number.
    const std::vector<void (*)(ws::WindowRecord&)> changes = {
        [](ws::WindowRecord& c) { c.width = 1; },
        [](ws::WindowRecord& c) { c.prev_y = -1; },
        [](ws::WindowRecord& c) { c.position_known = true; },
        [](ws::WindowRecord& c) { c.visible = false; },
        [](ws::WindowRecord& c) { c.decorated = false; },
        [](ws::WindowRecord& c) { c.fullscreen = true; },
    };
    for (auto change : changes) {
        // A fresh record for each change, so that an earlier change cannot be what makes this one
        // non-empty.
        ws::WindowRecord c;
        change(c);
        EXPECT_FALSE(c.is_empty());
    }
}

// ---- Following the window ---------------------------------------------------------------------

TEST(WindowStateFollow, ResizeTakesTheSizeOnlyFromANormalWindow) {
    // One row is the normal case and each other row has a reason to refuse the size: maximized,
    // minimized, both, or size left out of the flags.
    struct Case {
        bool maximized, minimized;
        std::uint32_t flags;
        bool taken;
    } cases[] = {
        {false, false, ws::kTrackedStates, true},
        {true, false, ws::kTrackedStates, false},
        {false, true, ws::kTrackedStates, false},
        {true, true, ws::kTrackedStates, false},
        {false, false, ws::kTrackedStates & ~ws::kSize, false},
    };
    for (const Case& c : cases) {
        ws::WindowRecord r = record_at(10, 20, 800, 600);
        ws::on_resized(r, c.flags, {1024, 768}, c.maximized, c.minimized);
        // Comparing whole records also proves that a resize leaves position, previous position and
        // the state flags alone.
        const ws::WindowRecord expected =
            c.taken ? record_at(10, 20, 1024, 768) : record_at(10, 20, 800, 600);
        EXPECT_EQ(r, expected) << "maximized=" << c.maximized << " minimized=" << c.minimized
                               << " flags=" << c.flags;
    }
}

// Each move shifts the current position into prev_x and prev_y before storing the new one. After
// moves to -300,400 and then 5,6, the previous position is -300,400 and the original 10,20 is
// gone, so only one step of history is kept.
TEST(WindowStateFollow, MoveKeepsThePreviousPosition) {
    ws::WindowRecord r = record_at(10, 20, 800, 600);
    ws::on_moved(r, ws::kTrackedStates, {-300, 400}, false);
    EXPECT_EQ(r.prev_x, 10);
    EXPECT_EQ(r.prev_y, 20);
    EXPECT_EQ(r.x, -300);
    EXPECT_EQ(r.y, 400);
    ws::on_moved(r, ws::kTrackedStates, {5, 6}, false);
    EXPECT_EQ(r.prev_x, -300);
    EXPECT_EQ(r.prev_y, 400);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
}

TEST(WindowStateFollow, MoveWhileMinimizedOrUntrackedChangesNothing) {
    ws::WindowRecord r = record_at(10, 20, 800, 600);
    // Distinct previous values make a wrongly accepted move visible: it would replace 1,2 with
    // 10,20 as well as changing x and y.
    r.prev_x = 1;
    r.prev_y = 2;
    const ws::WindowRecord before = r;
    // Windows parks a minimized window at -32000,-32000. Storing that would lose the real position
    // and push it into the previous one, so the minimized argument must block the whole move.
    ws::on_moved(r, ws::kTrackedStates, {-32000, -32000}, true);
    EXPECT_EQ(r, before);
    ws::on_moved(r, ws::kTrackedStates & ~ws::kPosition, {300, 300}, false);
    EXPECT_EQ(r, before);
}

// ---- Full update ------------------------------------------------------------------------------

TEST(WindowStateFullUpdate, NormalWindowTakesEverything) {
    // Each tracked value differs from what the record starts with, or its query shows up in the
    // log, so a skipped step would be noticed.
    FakeWindow w;
    w.decorated = false;
    w.inner = {1000, 700};
    w.outer = {-5, 30};
    ws::WindowRecord r = record_at(1, 2, 3, 4);
    r.prev_x = 9;
    ASSERT_TRUE(ws::full_update(r, ws::kTrackedStates, w.queries()).ok());
    ws::WindowRecord expected = record_at(-5, 30, 1000, 700);
    expected.prev_x = 9;  // only moves change the previous position
    expected.decorated = false;
    EXPECT_EQ(r, expected);
    // The order is part of the contract: the maximized and minimized answers come first because
    // they decide whether size and position are asked for at all.
    EXPECT_EQ(w.log, (Log{"is_maximized", "is_minimized", "is_fullscreen", "is_decorated",
                          "inner_size", "outer_position"}));
}

// A maximized window reports the geometry of the maximized state, here 1920x1050 at 0,0. Taking it
// would destroy the 800x600 at 200,100 that the window should return to.
TEST(WindowStateFullUpdate, MaximizedWindowKeepsSizeAndPosition) {
    FakeWindow w;
    w.maximized = true;
    w.inner = {1920, 1050};
    w.outer = {0, 0};
    ws::WindowRecord r = record_at(200, 100, 800, 600);
    ASSERT_TRUE(ws::full_update(r, ws::kTrackedStates, w.queries()).ok());
    ws::WindowRecord expected = record_at(200, 100, 800, 600);
    expected.maximized = true;
    EXPECT_EQ(r, expected);
    // Size and position are not merely discarded, they are never queried.
    EXPECT_EQ(w.log, (Log{"is_maximized", "is_minimized", "is_fullscreen", "is_decorated"}));
}

// Minimized blocks geometry just as maximized does, but the record has no minimized field to set,
// so it comes out entirely unchanged.
TEST(WindowStateFullUpdate, MinimizedWindowKeepsSizeAndPosition) {
    FakeWindow w;
    w.minimized = true;
    w.inner = {160, 30};
    w.outer = {-32000, -32000};
    ws::WindowRecord r = record_at(200, 100, 800, 600);
    ASSERT_TRUE(ws::full_update(r, ws::kTrackedStates, w.queries()).ok());
    EXPECT_EQ(r, record_at(200, 100, 800, 600));
}

// One zero dimension is enough to refuse both. With 0x600 the record keeps 640x480 and does not
// become 640x600, while the position 7,8 is still taken, since the size check does not end the
// update.
TEST(WindowStateFullUpdate, ZeroSizeIsNotTaken) {
    for (ws::Size size : {ws::Size{0, 600}, ws::Size{800, 0}, ws::Size{0, 0}}) {
        FakeWindow w;
        w.inner = size;
        w.outer = {7, 8};
        ws::WindowRecord r = record_at(1, 2, 640, 480);
        ASSERT_TRUE(ws::full_update(r, ws::kTrackedStates, w.queries()).ok());
        EXPECT_EQ(r, record_at(7, 8, 640, 480)) << size.width << "x" << size.height;
    }
}

// WindowQueries has no visibility call, so even with kVisible among the flags the stored false has
// to remain.
TEST(WindowStateFullUpdate, VisibilityIsNeverUpdated) {
    FakeWindow w;
    ws::WindowRecord r;
    r.visible = false;
    ASSERT_TRUE(ws::full_update(r, ws::kTrackedStates | ws::kVisible, w.queries()).ok());
    EXPECT_FALSE(r.visible);
}

// Each row tracks a single state. Size and position also need the maximized and minimized answers
// to know whether the geometry is that of a normal window, which is why those two queries appear
// although their states are not tracked.
TEST(WindowStateFullUpdate, OnlyTrackedStatesAreAsked) {
    struct Case {
        std::uint32_t flags;
        Log asked;
    } cases[] = {
        {ws::kMaximized, {"is_maximized"}},
        {ws::kFullscreen, {"is_fullscreen"}},
        {ws::kDecorations, {"is_decorated"}},
        {ws::kSize, {"is_maximized", "is_minimized", "inner_size"}},
        {ws::kPosition, {"is_maximized", "is_minimized", "outer_position"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        FakeWindow w;  // normal, windowed, decorated, 800x600 at 50,60
        // The record starts out opposite to the window in each state, so a field that was updated
        // can be told from one left alone.
        ws::WindowRecord r = record_at(1, 2, 3, 4);
        r.maximized = true;
        r.fullscreen = true;
        r.decorated = false;
        ASSERT_TRUE(ws::full_update(r, c.flags, w.queries()).ok());
        EXPECT_EQ(w.log, c.asked) << "flags=" << c.flags;
        // The window answers "not maximized", so the field turns false only when kMaximized is
        // tracked. With kSize the same answer is fetched but used only as a condition, and the
        // record keeps true.
        EXPECT_EQ(r.maximized, c.flags != ws::kMaximized) << "flags=" << c.flags;
        EXPECT_EQ(r.fullscreen, c.flags != ws::kFullscreen) << "flags=" << c.flags;
        // Decorated works the other way round: the record starts false and the window says true,
        // so it becomes true only when kDecorations is tracked.
        EXPECT_EQ(r.decorated, c.flags == ws::kDecorations) << "flags=" << c.flags;
        EXPECT_EQ(r.width, c.flags == ws::kSize ? 800u : 3u) << "flags=" << c.flags;
        EXPECT_EQ(r.x, c.flags == ws::kPosition ? 50 : 1) << "flags=" << c.flags;
    }
}

// An update is not all or nothing. Fields are written as answers arrive, in query order, and an
// error leaves the earlier ones in place.
TEST(WindowStateFullUpdate, FirstFailingQueryEndsTheUpdateKeepingEarlierFields) {
    struct Case {
        const char* failing;
        ws::WindowRecord expected;
    };
    ws::WindowRecord before = record_at(1, 2, 300, 200);
    // Builds the expected record for a failure at a given point, with the position always left at
    // 1,2 because outer_position is the last query and nothing in the table gets past it.
    auto with = [&](bool maximized, bool fullscreen, bool decorated, std::uint32_t w,
                    std::uint32_t h) {
        ws::WindowRecord r = before;
        r.maximized = maximized;
        r.fullscreen = fullscreen;
        r.decorated = decorated;
        r.width = w;
        r.height = h;
        return r;
    };
    // Read downwards, each row has one more field taken. When is_decorated fails, fullscreen is
    // already true but decorated still holds its old true; when outer_position fails, the new size
    // 1000x700 is already in the record.
    const Case cases[] = {
        {"is_maximized", before},
        {"is_minimized", before},
        {"is_fullscreen", with(false, false, true, 300, 200)},
        {"is_decorated", with(false, true, true, 300, 200)},
        {"inner_size", with(false, true, false, 300, 200)},
        {"outer_position", with(false, true, false, 1000, 700)},
    };
    for (const Case& c : cases) {
        FakeWindow w;
        w.fullscreen = true;
        w.decorated = false;
        w.inner = {1000, 700};
        w.outer = {40, 50};
        w.failing = c.failing;
        ws::WindowRecord r = before;
        r.maximized = true;  // the answer "not maximized" must be taken before fullscreen fails
        const Status s = ws::full_update(r, ws::kTrackedStates, w.queries());
        ASSERT_FALSE(s.ok()) << c.failing;
        EXPECT_EQ(s.error().description(), std::string(c.failing) + " failed");
        ws::WindowRecord expected = c.expected;
        // Maximized and minimized are both asked before any field is written. A failing
        // is_minimized therefore leaves the old maximized value, even though the window has
        // already answered false.
        if (std::string(c.failing) == "is_maximized" || std::string(c.failing) == "is_minimized") {
            expected.maximized = true;  // nothing was set yet
        }
        EXPECT_EQ(r, expected) << c.failing;
        // The failing query is the last one logged, so nothing is asked after it.
        EXPECT_EQ(w.log.back(), c.failing);
    }
}

// ---- New records ------------------------------------------------------------------------------

TEST(WindowStateNewRecord, FilledFromTheWindowWithVisibleKept) {
    FakeWindow w;
    w.maximized = true;
    w.fullscreen = true;
    w.decorated = false;
    w.inner = {1024, 768};
    w.outer = {-100, 20};
    // Leftover values, including visible set to false, must not survive: the expected record has
    // visible true and none of the fives.
    ws::WindowRecord r = record_at(5, 5, 5, 5);
    r.visible = false;
    ASSERT_TRUE(ws::fill_new_record(r, ws::kTrackedStates, w.queries()).ok());
    ws::WindowRecord expected = record_at(-100, 20, 1024, 768);
    expected.prev_x = -100;
    expected.prev_y = 20;
    expected.maximized = true;
    expected.fullscreen = true;
    expected.decorated = false;
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(r.visible);
}

// Size is asked before position here, and both before the states, as the two log entries show.
// When the position fails, the size stays and position_known stays false, so a later restore will
// not take 0,0 for a real place.
TEST(WindowStateNewRecord, FailureKeepsWhatWasFilled) {
    FakeWindow w;
    w.inner = {1024, 768};
    w.failing = "outer_position";
    ws::WindowRecord r;
    EXPECT_FALSE(ws::fill_new_record(r, ws::kTrackedStates, w.queries()).ok());
    ws::WindowRecord sized;
    sized.width = 1024;
    sized.height = 768;
    EXPECT_EQ(r, sized);
    EXPECT_FALSE(r.position_known);
    EXPECT_EQ(w.log, (Log{"inner_size", "outer_position"}));
}

TEST(WindowStateCreated, WindowWithoutRecordGetsANewOneAndNothingIsApplied) {
    // A missing entry and an entry holding an empty record must behave alike: both are filled from
    // the window.
    for (bool had_empty_record : {false, true}) {
        FakeWindow w;
        w.inner = {1280, 800};
        w.outer = {320, 140};
        ws::StateTable table;
        if (had_empty_record) table["main"] = ws::WindowRecord{};
        ASSERT_TRUE(ws::on_window_created(table, "main", ws::kTrackedStates, kOneMonitor, true,
                                          w.queries(), w.actions())
                        .ok());
        ASSERT_EQ(table.count("main"), 1u);
        ws::WindowRecord expected = record_at(320, 140, 1280, 800);
        expected.prev_x = 320;
        expected.prev_y = 140;
        EXPECT_EQ(table["main"], expected);
        // Queries are expected in the log, so it cannot be required to be empty. The actions that
        // start with "set_" are ruled out by prefix; maximize lacks that prefix and needs the
        // separate count below.
        for (const auto& entry : w.log)
            EXPECT_EQ(entry.rfind("set_", 0), std::string::npos);
        EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "maximize"), 0);
    }
}

// The error is reported, yet the entry exists afterwards, so later code that looks the window up
// by label finds a record to update.
TEST(WindowStateCreated, FailedFillStillStoresTheRecord) {
    FakeWindow w;
    w.failing = "inner_size";
    ws::StateTable table;
    EXPECT_FALSE(ws::on_window_created(table, "main", ws::kTrackedStates, kOneMonitor, true,
                                       w.queries(), w.actions())
                     .ok());
    EXPECT_EQ(table.count("main"), 1u);
}

// A non-empty record is applied to the window and not refreshed from it: the log holds actions
// only and no queries.
TEST(WindowStateCreated, WindowWithRecordIsRestored) {
    FakeWindow w;
    ws::StateTable table{{"main", record_at(100, 100, 900, 700)}, {"other", record_at(1, 1, 1, 1)}};
    ASSERT_TRUE(ws::on_window_created(table, "main", ws::kTrackedStates, kOneMonitor, true,
                                      w.queries(), w.actions())
                    .ok());
    EXPECT_EQ(w.log, (Log{"set_decorations on", "set_position 100,100", "set_inner_size 900x700"}));
    EXPECT_EQ(table["main"], record_at(100, 100, 900, 700));
}

// ---- Monitors ---------------------------------------------------------------------------------

TEST(WindowStateMonitors, FourCornerTest) {
    // The second monitor covers x 1920 to 3199 and y -200 to 823. A rectangle counts as on a
    // monitor when at least one of its four corners lies on it, not when the areas merely overlap.
    const std::vector<ws::Monitor> two = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    struct Case {
        const char* name;
        ws::WindowRecord r;
        bool on;
    } cases[] = {
        {"inside", record_at(100, 100, 800, 600), true},
        {"top-left exactly at monitor origin", record_at(0, 0, 10, 10), true},
        {"only bottom-right corner on", record_at(-500, -500, 501, 501), true},
        {"bottom-right corner exactly at monitor origin", record_at(-500, -500, 500, 500), true},
        {"bottom-right corner just off the monitor", record_at(-500, -500, 499, 499), false},
        {"top-left on right edge of first, inside second", record_at(1920, 0, 100, 100), true},
        {"left of everything", record_at(-2000, 0, 100, 100), false},
        {"below everything", record_at(0, 1080, 100, 100), false},
        {"right of everything", record_at(3200, 0, 100, 100), false},
        {"above the second", record_at(2000, -400, 100, 100), false},
        {"top-right corner just on the second", record_at(1800, -300, 121, 101), true},
        {"larger than the monitor, corners outside", record_at(-10, -300, 1940, 1400), false},
        {"extreme coordinates", record_at(2147483647, 2147483647, 4294967295u, 4294967295u), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws::rect_on_any_monitor(c.r, two), c.on) << c.name;
    // With no monitors listed, no position can qualify.
    EXPECT_FALSE(ws::rect_on_any_monitor(record_at(0, 0, 100, 100), {}));
}

// ---- Restore ----------------------------------------------------------------------------------

TEST(WindowStateRestore, OnAMonitorEverythingIsApplied) {
    FakeWindow w;
    ws::WindowRecord r = record_at(200, 150, 1024, 768);
    r.decorated = false;
    r.fullscreen = true;
    ASSERT_TRUE(ws::restore(r, ws::kTrackedStates, kOneMonitor, true, w.actions()).ok());
    EXPECT_EQ(w.log, (Log{"set_decorations off", "set_position 200,150", "set_inner_size 1024x768",
                          "set_fullscreen"}));
}

TEST(WindowStateRestore, DisconnectedMonitorSkipsThePositionOnly) {
    FakeWindow w;
    // x 2500 lies beyond the last column, 1919, of the single monitor. Size does not depend on the
    // monitor, so it is still applied.
    ws::WindowRecord r = record_at(2500, 100, 1024, 768);  // was on a second monitor
    ASSERT_TRUE(ws::restore(r, ws::kTrackedStates, kOneMonitor, true, w.actions()).ok());
    EXPECT_EQ(w.log, (Log{"set_decorations on", "set_inner_size 1024x768"}));
}

// on_moved is not told about maximizing, so the move that comes with it can put the maximized
// origin in x and y and push the normal position into prev_x and prev_y. Restore therefore uses
// 300,200 here, and maximizes only after placing and sizing, so that the window can return to that
// geometry.
TEST(WindowStateRestore, MaximizedGoesToThePreviousPositionThenSizesThenMaximizes) {
    FakeWindow w;
    ws::WindowRecord r = record_at(0, 0, 800, 600);
    r.prev_x = 300;
    r.prev_y = 200;
    r.maximized = true;
    ASSERT_TRUE(ws::restore(r, ws::kTrackedStates, kOneMonitor, true, w.actions()).ok());
    EXPECT_EQ(w.log, (Log{"set_decorations on", "set_position 300,200", "set_inner_size 800x600",
                          "maximize"}));
}

// Maximized is set to show that the previous position is held back too, not just the current one.
TEST(WindowStateRestore, WithoutPlacementByClientsThePositionIsNeitherAppliedNorInvented) {
    FakeWindow w;
    ws::WindowRecord r = record_at(200, 150, 1024, 768);
    r.maximized = true;
    r.fullscreen = true;
    ASSERT_TRUE(ws::restore(r, ws::kTrackedStates, kOneMonitor, false, w.actions()).ok());
    EXPECT_EQ(w.log,
              (Log{"set_decorations on", "set_inner_size 1024x768", "maximize", "set_fullscreen"}));
}

// The record has something to apply for each state, so an empty log can only come from the flags.
// The position row expects 10,10 because the record is maximized even though kMaximized is not
// tracked there, and kVisible causes no action in restore.
TEST(WindowStateRestore, OnlyTrackedStatesAreApplied) {
    ws::WindowRecord r = record_at(200, 150, 1024, 768);
    r.maximized = true;
    r.fullscreen = true;
    r.prev_x = 10;
    r.prev_y = 10;
    struct Case {
        std::uint32_t flags;
        Log done;
    } cases[] = {
        {ws::kDecorations, {"set_decorations on"}}, {ws::kPosition, {"set_position 10,10"}},
        {ws::kSize, {"set_inner_size 1024x768"}},   {ws::kMaximized, {"maximize"}},
        {ws::kFullscreen, {"set_fullscreen"}},      {ws::kVisible, {}},
    };
    for (const Case& c : cases) {
        FakeWindow w;
        ASSERT_TRUE(ws::restore(r, c.flags, kOneMonitor, true, w.actions()).ok());
        EXPECT_EQ(w.log, c.done) << "flags=" << c.flags;
    }
}

TEST(WindowStateRestore, FirstFailureStopsTheRemainingSteps) {
    ws::WindowRecord r = record_at(100, 100, 1024, 768);
    r.maximized = true;
    r.fullscreen = true;
    // The position is 0,0 because the record is maximized and record_at leaves the previous
    // position at its default.
    const Log all = {"set_decorations on", "set_position 0,0", "set_inner_size 1024x768",
                     "maximize", "set_fullscreen"};
    const char* steps[] = {"set_decorations", "set_position", "set_inner_size", "maximize",
                           "set_fullscreen"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        FakeWindow w;
        w.failing = steps[i];
        const Status s = ws::restore(r, ws::kTrackedStates, kOneMonitor, true, w.actions());
        ASSERT_FALSE(s.ok()) << steps[i];
        EXPECT_EQ(s.error().description(), std::string(steps[i]) + " failed");
        // The log must equal the first i + 1 entries: the steps that worked plus the one that
        // failed. With i = 1 that is set_decorations and set_position, and nothing later.
        EXPECT_EQ(w.log, Log(all.begin(), all.begin() + static_cast<long>(i) + 1)) << steps[i];
    }
}

// ---- Desktops that place windows themselves ----------------------------------------------------

// A whole run on a Wayland session over a file an X11 session wrote: size, maximised and full
// screen follow the window; the position is never read (the window reports 0,0 there), never
// applied, and the X11 one survives into the file.
TEST(WindowStateWithoutPlacement, SizeAndStatesFollowThePositionStaysAsLastKnown) {
    // effective_flags removes kPosition when clients cannot place windows and otherwise returns
    // the flags as given. The rest of the run relies on this reduced set to keep the position out
    // of reads and updates.
    EXPECT_EQ(ws::effective_flags(ws::kTrackedStates, true), ws::kTrackedStates);
    const std::uint32_t flags = ws::effective_flags(ws::kTrackedStates, false);
    EXPECT_EQ(flags, ws::kTrackedStates & ~ws::kPosition);

    ws::WindowRecord saved = record_at(300, 200, 800, 600);
    saved.prev_x = 250;
    saved.prev_y = 150;
    saved.fullscreen = true;
    ws::StateTable table{{"main", saved}};
    FakeWindow w;
    w.outer = {0, 0};
    ASSERT_TRUE(
        ws::on_window_created(table, "main", flags, kOneMonitor, false, w.queries(), w.actions())
            .ok());
    EXPECT_EQ(w.log, (Log{"set_decorations on", "set_inner_size 800x600", "set_fullscreen"}));

    ws::WindowRecord& r = table["main"];
    // The window reports 0,0 here. With kPosition cleared the move is dropped whole, so the
    // previous position stays 250,150 as well.
    ws::on_moved(r, flags, {0, 0}, false);
    ws::on_resized(r, flags, {1280, 720}, false, false);
    // The window leaves fullscreen and becomes maximized, so the update must take both states but
    // refuse 1920x1040 and keep the 1280x720 from the resize.
    w.fullscreen = false;
    w.maximized = true;
    w.inner = {1920, 1040};
    ASSERT_TRUE(ws::full_update(r, flags, w.queries()).ok());

    ws::WindowRecord expected = record_at(300, 200, 1280, 720);
    expected.prev_x = 250;
    expected.prev_y = 150;
    expected.maximized = true;
    EXPECT_EQ(r, expected);
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "outer_position"), 0);

    // A first start there: the new record invents no position either.
    ws::StateTable fresh;
    FakeWindow first;
    first.outer = {0, 0};
    ASSERT_TRUE(ws::on_window_created(fresh, "main", flags, kOneMonitor, false, first.queries(),
                                      first.actions())
                    .ok());
    // Size is the only difference from a default record. The position stays unknown, so nothing
    // marks the reported 0,0 as a place to restore.
    ws::WindowRecord sized;
    sized.width = 800;
    sized.height = 600;
    EXPECT_EQ(fresh["main"], sized);
    EXPECT_EQ(std::count(first.log.begin(), first.log.end(), "outer_position"), 0);
}

// Two runs, each on a desktop that lets clients place windows (X11) or not (Wayland), with
// the file between them: a position is written only once a window told it, and a start after
// a run that never knew one leaves the window where the desktop puts it (centred).
TEST(WindowStateWithoutPlacement, APositionNeverKnownIsNeitherWrittenNorApplied) {
    // Each row chains two starts through serialized text. In "X11 then Wayland" the position is
    // still in the file after the second run, although that run neither applied nor read it.
    const struct Case {
        const char* name;
        bool first_places, second_places;
        bool written_after_first;  // x, y, prev_x, prev_y in the file
        Log second_start;
        bool written_after_second;
    } cases[] = {
        {"Wayland then X11",
         false,
         true,
         false,
         {"set_decorations on", "set_inner_size 800x600"},
         true},
        {"Wayland twice",
         false,
         false,
         false,
         {"set_decorations on", "set_inner_size 800x600"},
         false},
        {"X11 then Wayland",
         true,
         false,
         true,
         {"set_decorations on", "set_inner_size 800x600"},
         true},
        {"X11 twice",
         true,
         true,
         true,
         {"set_decorations on", "set_position 320,140", "set_inner_size 800x600"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow first;
        // A desktop without client placement reports 0,0, so a position read there by mistake
        // would show up as zeros in the text.
        first.outer = c.first_places ? ws::Position{320, 140} : ws::Position{0, 0};
        const std::uint32_t first_flags = ws::effective_flags(ws::kTrackedStates, c.first_places);
        ws::StateTable table;
        ASSERT_TRUE(ws::on_window_created(table, "main", first_flags, kOneMonitor, c.first_places,
                                          first.queries(), first.actions())
                        .ok());
        // The update at the end of the run must respect the same reduced flags as the start;
        // otherwise it would add the position that the new record left out.
        ASSERT_TRUE(ws::full_update(table["main"], first_flags, first.queries()).ok());
        std::string text = ws::serialize(table);
        // The opening quote is part of the search, so "prev_x" does not match it.
        EXPECT_EQ(text.find("\"x\"") != std::string::npos, c.written_after_first) << text;
        EXPECT_EQ(text.find("\"prev_x\"") != std::string::npos, c.written_after_first) << text;

        auto read = ws::parse(text);
        ASSERT_TRUE(read.has_value()) << text;
        FakeWindow second;
        second.outer = c.second_places ? ws::Position{700, 300} : ws::Position{0, 0};
        const std::uint32_t second_flags = ws::effective_flags(ws::kTrackedStates, c.second_places);
        ASSERT_TRUE(ws::on_window_created(*read, "main", second_flags, kOneMonitor, c.second_places,
                                          second.queries(), second.actions())
                        .ok());
        // Compared before the next full update, which would append its queries to the same log.
        EXPECT_EQ(second.log, c.second_start);
        ASSERT_TRUE(ws::full_update((*read)["main"], second_flags, second.queries()).ok());
        text = ws::serialize(*read);
        EXPECT_EQ(text.find("\"x\"") != std::string::npos, c.written_after_second) << text;
        // The windows that can tell their position sit at x 320 or 700, so an x of 0 in the file
        // could only come from a position nobody knew.
        EXPECT_EQ(text.find("\"x\": 0,") == std::string::npos, true) << "an invented 0: " << text;
    }
}

// ---- Exit ---------------------------------------------------------------------------------------

TEST(WindowStateExit, UpdatesOpenWindowsAndSavesEvenWhenOneFails) {
    const corvala::test::TempFolder dir("window-state-exit");
    // The file sits in a subfolder that the test itself does not create.
    const auto file = dir / "app" / ".window-state.json";
    FakeWindow open;
    open.inner = {1111, 777};
    open.outer = {12, 34};
    FakeWindow broken;
    broken.inner = {5, 5};
    // The failure falls after is_fullscreen and before inner_size, so this record gains the new
    // fullscreen state but keeps 200x200 instead of taking 5x5.
    broken.failing = "is_decorated";
    broken.fullscreen = true;

    ws::StateTable table{{"main", record_at(1, 1, 100, 100)},
                         {"broken", record_at(2, 2, 200, 200)},
                         {"gone", record_at(3, 3, 300, 300)}};
    // The callback maps a label to the queries of an open window, or to nullopt when that window
    // no longer exists. Such a record is left as it is and still saved. A failing window does not
    // turn the overall status into an error, and the other windows are still updated.
    const Status s =
        ws::update_and_save(file, table, ws::kTrackedStates,
                            [&](const std::string& label) -> std::optional<ws::WindowQueries> {
                                if (label == "main") return open.queries();
                                if (label == "broken") return broken.queries();
                                return std::nullopt;
                            });
    ASSERT_TRUE(s.ok()) << s.error().description();

    ws::WindowRecord broken_expected = record_at(2, 2, 200, 200);
    broken_expected.fullscreen = true;  // set before the failing query
    const ws::StateTable expected{{"main", record_at(12, 34, 1111, 777)},
                                  {"broken", broken_expected},
                                  {"gone", record_at(3, 3, 300, 300)}};
    EXPECT_EQ(table, expected);
    // Reading the file back proves that the partly updated and the untouched record were both
    // written, not just held in memory.
    EXPECT_EQ(ws::load(file), expected);
}

// The record holds logical pixels: a window at scale 2 reads back the size it was given.
TEST(WindowStateScale, DevicePixelsAreReadAndAppliedThroughTheScale) {
    // Factors below 1 and NaN are treated as 1, so 0.5 leaves 1440x900 alone instead of doubling
    // it. For the rounding row, 2881 / 2 is 1440.5 and becomes 1441.
    struct Case {
        double factor;
        ws::Size device;
        ws::Size logical;
    } cases[] = {
        {1, {1440, 900}, {1440, 900}},   {2, {2880, 1800}, {1440, 900}},
        {2, {2881, 1801}, {1441, 901}},  // halves round to the nearest, away from zero
        {3, {4320, 2700}, {1440, 900}},  {1.5, {2160, 1350}, {1440, 900}},
        {0, {1440, 900}, {1440, 900}},  // no factor, a broken one: 1
        {-2, {1440, 900}, {1440, 900}},  {std::nan(""), {1440, 900}, {1440, 900}},
        {0.5, {1440, 900}, {1440, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        const ws::Size logical = ws::to_logical(c.device, {c.factor});
        EXPECT_EQ(std::pair(logical.width, logical.height),
                  std::pair(c.logical.width, c.logical.height));
        // Scaled from the logical size and not compared with the device column, because rounding
        // loses odd pixels: 2881 reads as 1441, which goes back as 2882.
        const ws::Size back = ws::to_device(c.logical, {c.factor});
        // The comparison is false for NaN, so this one test covers NaN, zero, negative and
        // fractional factors below 1.
        const double f = c.factor >= 1 ? c.factor : 1;
        EXPECT_EQ(std::pair(back.width, back.height),
                  std::pair(static_cast<std::uint32_t>(std::round(c.logical.width * f)),
                            static_cast<std::uint32_t>(std::round(c.logical.height * f))));
    }
    // Positions may be negative, left of or above the origin, so the sign has to survive scaling
    // in both directions. 1801 / 2 is 900.5 and rounds to 901.
    const ws::Position p = ws::to_logical(ws::Position{-2880, 1801}, {2});
    EXPECT_EQ(std::pair(p.x, p.y), std::pair(-1440, 901));
    const ws::Position q = ws::to_device(ws::Position{-1440, 900}, {2});
    EXPECT_EQ(std::pair(q.x, q.y), std::pair(-2880, 1800));
    // Out of range after scaling: the nearest value the record can hold.
    const ws::Size big = ws::to_device(ws::Size{4000000000u, 1}, {2});
    EXPECT_EQ(big.width, std::numeric_limits<std::uint32_t>::max());
    const ws::Position low =
        ws::to_device(ws::Position{std::numeric_limits<std::int32_t>::min(), 0}, {2});
    EXPECT_EQ(low.x, std::numeric_limits<std::int32_t>::min());
    // A monitor at scale 2 right of a 1920-pixel one at scale 1, in device pixels as the
    // backend gives it (its origin too is scaled by its own factor): back where the desktop's
    // logical layout has it.
    const ws::Monitor m = ws::to_logical(ws::Monitor{3840, 0, 3840, 2160}, {2});
    EXPECT_EQ(std::vector<std::int64_t>({m.x, m.y, m.width, m.height}),
              std::vector<std::int64_t>({1920, 0, 1920, 1080}));
}
