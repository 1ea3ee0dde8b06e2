// Window and web-view commands against the headless backend's window state.
#include <functional>

#include "shell_harness.h"

namespace corvala::cmdtest {
namespace {

using headless::WindowState;

// The key is named twice because the general prefix for a bad argument wraps the reason, which
// here is itself a full sentence about the missing key.
const std::string kMissingValue =
    "invalid args `value` for command `plugin:window|set_fullscreen`: command "
    "plugin:window|set_fullscreen missing required key value";

// One question to a window: the command without its "plugin:window|" prefix, and the value
// expected once the setup has run.
struct QueryCase {
    std::string command;
    std::function<void(WindowState&)> setup;  // changes to the window before the call
    Json expected;
};

// The setup for rows that ask about the window as it starts.
void none(WindowState&) {}

// The starting position follows from the centring: (1920 - 1440) / 2 = 240 and (1080 - 900) / 2 =
// 90. Rows with a setup change the backend's state directly, behind the shell's back, so an answer
// remembered from the start would fail. Commands with nothing to report, such as activity_name,
// still succeed, with a null value.
TEST(WindowQueries, AnswerFromTheWindowsState) {
    // The client's main window: 1440x900, centred on the headless 1920x1080 monitor.
    const QueryCase cases[] = {
        {"scale_factor", none, 1.0},
        {"inner_size", none, {{"width", 1440}, {"height", 900}}},
        {"outer_size", none, {{"width", 1440}, {"height", 900}}},
        {"inner_position", none, {{"x", 240}, {"y", 90}}},
        {"outer_position",
         [](WindowState& w) {
             // Positions are signed: a window may hang over the left or top edge.
             w.position = {-5, 7};
         },
         {{"x", -5}, {"y", 7}}},
        {"inner_size",
         [](WindowState& w) {
             w.inner_size = {800, 600};
         },
         {{"width", 800}, {"height", 600}}},
        {"is_fullscreen", none, false},
        {"is_fullscreen", [](WindowState& w) { w.fullscreen = true; }, true},
        {"is_minimized", none, false},
        {"is_minimized", [](WindowState& w) { w.minimized = true; }, true},
        {"is_maximized", none, false},
        {"is_maximized", [](WindowState& w) { w.maximized = true; }, true},
        {"is_focused", none, true},
        {"is_focused", [](WindowState& w) { w.focused = false; }, false},
        {"is_decorated", none, true},
        {"is_decorated", [](WindowState& w) { w.decorated = false; }, false},
        {"is_visible", none, true},
        {"is_visible", [](WindowState& w) { w.visible = false; }, false},
        {"is_always_on_top", none, false},
        {"is_always_on_top", [](WindowState& w) { w.always_on_top = true; }, true},
        {"title", none, "Corvala"},
        {"title", [](WindowState& w) { w.title = "Studio – Corvala"; }, "Studio – Corvala"},
        {"theme", none, "dark"},
        {"theme", [](WindowState& w) { w.config.theme = Theme::Light; }, "light"},
        {"is_resizable", none, true},
        {"is_maximizable", none, true},
        {"is_minimizable", none, true},
        {"is_closable", none, true},
        {"is_enabled", none, true},
        {"activity_name", none, nullptr},
        {"scene_identifier", none, nullptr},
    };
    for (const QueryCase& c : cases) {
        // Without a label the command is about the calling window, which is "main" here, so both
        // forms must give the same answer.
        for (const Json& args : {Json::object(), Json{{"label", "main"}}}) {
            SCOPED_TRACE(c.command + " " + args.dump());
            // A new shell for each call keeps one row's setup from showing up in the next.
            Shell shell = start_shell();
            c.setup(*shell.backend().window("main"));
            // The whole answer is compared, so a null value can't be mistaken for a failed call.
            EXPECT_EQ(shell.call("plugin:window|" + c.command, args),
                      (Json{{"ok", true}, {"value", c.expected}}));
        }
    }
}

TEST(WindowQueries, ConfiguredFlagsComeFromTheWindowsConfiguration) {
    // The callback changes the configuration before the shell starts; the window is created from
    // the result.
    Shell shell = start_shell([](Context& context) {
        context.config.windows[0].closable = false;
        context.config.windows[0].maximizable = false;
    });
    EXPECT_EQ(shell.value("plugin:window|is_closable"), false);
    EXPECT_EQ(shell.value("plugin:window|is_maximizable"), false);
    // The two flags left alone keep their defaults, so each flag is read on its own.
    EXPECT_EQ(shell.value("plugin:window|is_minimizable"), true);
    EXPECT_EQ(shell.value("plugin:window|is_resizable"), true);
    // A window that may not be maximised is not maximised by the toggle either.
    EXPECT_EQ(shell.value("plugin:window|internal_toggle_maximize"), nullptr);
    EXPECT_FALSE(shell.backend().window("main")->maximized);
}

TEST(WindowQueries, ListsWindowsAndWebviews) {
    Shell shell = start_shell();
    EXPECT_EQ(shell.value("plugin:window|get_all_windows"), Json::array({"main"}));
    EXPECT_EQ(shell.value("plugin:webview|get_all_webviews"),
              Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
    // The web view fills the window, so its size follows the window's inner size.
    shell.backend().window("main")->inner_size = {1000, 700};
    EXPECT_EQ(shell.value("plugin:webview|webview_size"), (Json{{"width", 1000}, {"height", 700}}));
    // The position is relative to the window, not the desktop: it stays 0,0 although the window
    // stands at 240,90.
    EXPECT_EQ(shell.value("plugin:webview|webview_position", {{"label", "main"}}),
              (Json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(shell.value("plugin:webview|internal_toggle_devtools"), nullptr);
    EXPECT_EQ(shell.backend().log_of({"toggle_devtools"}),
              std::vector<std::string>{"toggle_devtools main"});
    // Commands for web views have their own wording for an unknown label, different from "window
    // not found".
    EXPECT_EQ(shell.error("plugin:webview|webview_size", {{"label", "ghost"}}),
              "webview not found: ghost");
}

// Two monitors side by side, the right one 200 higher. It covers x from 1920 to 4479 and y from
// -200 to 1239, so the negative coordinates and the shared edge at 1920 can both be tried.
const std::vector<Monitor> kTwoMonitors = {
    {"left", {0, 0}, {1920, 1080}, 1.0},
    {"right", {1920, -200}, {2560, 1440}, 2.0},
};

// The form in which a page receives a monitor. Position and size are the same numbers as in the
// table above, not divided by the scale factor.
const Json kLeft = Json::parse(
    R"({"name":"left","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1.0})");
const Json kRight = Json::parse(
    R"({"name":"right","position":{"x":1920,"y":-200},"size":{"width":2560,"height":1440},"scaleFactor":2.0})");

TEST(WindowQueries, MonitorsAndTheMonitorHoldingTheWindowsCentre) {
    Shell shell = start_shell();
    shell.backend().set_monitors(kTwoMonitors);
    EXPECT_EQ(shell.value("plugin:window|available_monitors"), Json::array({kLeft, kRight}));
    EXPECT_EQ(shell.value("plugin:window|primary_monitor"), kLeft);

    // Where the window's top-left corner is put, and the monitor that must then be reported, or
    // null if its centre is on none.
    struct Placement {
        PhysicalPosition position;
        Json monitor;
    };
    // The window is 1440x900: its centre is 720,450 from its top-left corner.
    const Placement placements[] = {
        {{240, 90}, kLeft},      {{1100, 0}, kLeft},  // centre at 1820: mostly left
        {{1300, 0}, kRight},                          // centre at 2020
        {{5000, 5000}, nullptr},                      // off every monitor
        {{-720, -450}, kLeft},                        // centre exactly at the left monitor's corner
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(std::to_string(p.position.x) + "," + std::to_string(p.position.y));
        // Just the position changes, so the centre moves with it: 1100 + 720 = 1820 is still left
        // of the edge at 1920, while 1300 + 720 = 2020 is past it.
        shell.backend().window("main")->position = p.position;
        EXPECT_EQ(shell.value("plugin:window|current_monitor"), p.monitor);
    }

    // A monitor includes its left and top edges but not its right and bottom ones, so no point
    // belongs to two neighbours: 1919.5 is on the left monitor and 1920 on the right. The right
    // one ends before 1920 + 2560 = 4480, and its last row is -200 + 1440 - 1 = 1239.
    const std::pair<Json, Json> points[] = {
        {{{"x", 0}, {"y", 0}}, kLeft},        {{{"x", 1919.5}, {"y", 1079}}, kLeft},
        {{{"x", 1920}, {"y", -200}}, kRight}, {{{"x", 1920}, {"y", -201}}, nullptr},
        {{{"x", -1}, {"y", 10}}, nullptr},    {{{"x", 4479}, {"y", 1239}}, kRight},
        {{{"x", 4480}, {"y", 0}}, nullptr},
    };
    for (const auto& [point, monitor] : points) {
        SCOPED_TRACE(point.dump());
        EXPECT_EQ(shell.value("plugin:window|monitor_from_point", point), monitor);
    }
    EXPECT_EQ(shell.value("plugin:window|cursor_position"), (Json{{"x", 0}, {"y", 0}}));
    EXPECT_TRUE(
        shell.error("plugin:window|monitor_from_point", {{"x", 1}})
            .starts_with("invalid args `y` for command `plugin:window|monitor_from_point`"));
    // A number written as a string is refused, not converted.
    EXPECT_EQ(shell.error("plugin:window|monitor_from_point", {{"x", "1"}, {"y", 2}}),
              "invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: "
              "string, expected a number");
}

// One command that changes a window, checked from two sides: the line the backend records and the
// state it leaves.
struct ActionCase {
    std::string command;
    Json args;
    // The backend's record of the call: the command, the window's label and then the value, if
    // there is one.
    std::string logged;
    // Tells from the window's state whether the action took effect. Dragging leaves no trace in
    // the state, so its check passes whatever happens and the log line is the proof. The same goes
    // for set_focus, since the window starts out focused.
    std::function<bool(const WindowState&)> applied;
};

TEST(WindowActions, AreCarriedOutAndRecorded) {
    const ActionCase cases[] = {
        {"maximize", Json::object(), "maximize main", [](auto& w) { return w.maximized; }},
        {"minimize", {{"label", "main"}}, "minimize main", [](auto& w) { return w.minimized; }},
        {"set_focus", Json::object(), "set_focus main", [](auto& w) { return w.focused; }},
        {"set_fullscreen",
         {{"value", true}},
         "set_fullscreen main true",
         [](auto& w) { return w.fullscreen; }},
        {"set_title",
         {{"value", "Render – 42%"}},
         "set_title main Render – 42%",
         [](auto& w) { return w.title == "Render – 42%"; }},
        {"set_title", {{"value", ""}}, "set_title main", [](auto& w) { return w.title.empty(); }},
        {"start_dragging", Json::object(), "start_dragging main", [](auto&) { return true; }},
        {"internal_toggle_maximize", Json::object(), "maximize main",
         [](auto& w) { return w.maximized; }},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.command);
        Shell shell = start_shell();
        EXPECT_EQ(shell.value("plugin:window|" + c.command, c.args), nullptr);
        // The filter names all the actions of this test, so comparing with a single line also
        // shows that nothing else was carried out. The toggle has no entry of its own; it appears
        // as the plain maximize it turned into.
        EXPECT_EQ(shell.backend().log_of({"maximize", "minimize", "unmaximize", "set_focus",
                                          "set_fullscreen", "set_title", "start_dragging"}),
                  std::vector<std::string>{c.logged});
        EXPECT_TRUE(c.applied(*shell.backend().window("main")));
    }
}

TEST(WindowActions, UnmaximizeAndTheToggleUndoAMaximize) {
    Shell shell = start_shell();
    EXPECT_EQ(shell.value("plugin:window|maximize"), nullptr);
    EXPECT_EQ(shell.value("plugin:window|unmaximize"), nullptr);
    EXPECT_FALSE(shell.backend().window("main")->maximized);
    // The toggle goes by the window's current state, so the same call maximises first and restores
    // the next time.
    EXPECT_EQ(shell.value("plugin:window|internal_toggle_maximize"), nullptr);
    EXPECT_TRUE(shell.backend().window("main")->maximized);
    EXPECT_EQ(shell.value("plugin:window|internal_toggle_maximize"), nullptr);
    EXPECT_FALSE(shell.backend().window("main")->maximized);
    EXPECT_EQ(shell.backend().log_of({"maximize", "unmaximize"}),
              (std::vector<std::string>{"maximize main", "unmaximize main", "maximize main",
                                        "unmaximize main"}));
    // Going in and out with the same command shows that the value is obeyed, and that
    // set_fullscreen is not a toggle.
    EXPECT_EQ(shell.value("plugin:window|set_fullscreen", {{"value", true}}), nullptr);
    EXPECT_EQ(shell.value("plugin:window|set_fullscreen", {{"value", false}}), nullptr);
    EXPECT_FALSE(shell.backend().window("main")->fullscreen);
}

TEST(WindowActions, MalformedArgumentsAreRejectedAndNothingHappens) {
    // Some rows lack a required key and the others have one of the wrong type. Nothing is
    // converted: neither "true" nor 1 passes for a boolean. The label is checked as strictly as
    // the value, also for a command that merely reads.
    const std::pair<std::string, Json> cases[] = {
        {"set_fullscreen", Json::object()},
        {"set_fullscreen", {{"value", "true"}}},
        {"set_fullscreen", {{"value", 1}}},
        {"set_title", Json::object()},
        {"set_title", {{"value", 5}}},
        {"maximize", {{"label", 5}}},
        {"title", {{"label", Json::array({"main"})}}},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(command + " " + args.dump());
        Shell shell = start_shell();
        const std::string message = shell.error("plugin:window|" + command, args);
        EXPECT_TRUE(message.starts_with("invalid args `")) << message;
        // The message has to name the command as well, so a page can tell which of its calls was
        // refused.
        EXPECT_NE(message.find("for command `plugin:window|" + command + "`: "), std::string::npos)
            << message;
        // The empty log shows that the arguments are checked before the backend is touched.
        EXPECT_TRUE(
            shell.backend().log_of({"set_fullscreen", "set_title", "maximize", "title"}).empty());
    }
    Shell shell = start_shell();
    EXPECT_EQ(shell.error("plugin:window|set_fullscreen"), kMissingValue);
    // A null is a value of the wrong type, not a missing key, so it gets a different reason from
    // the call above.
    EXPECT_EQ(shell.error("plugin:window|set_title", {{"value", nullptr}}),
              "invalid args `value` for command `plugin:window|set_title`: invalid type: null, "
              "expected a string");
}

// The commands that concern one window and so can fail for want of it. Those about the desktop as
// a whole, such as available_monitors or cursor_position, are not here. current_monitor is,
// because it needs the window's position.
const char* const kWindowCommands[] = {
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "theme",
    "is_always_on_top",
    "activity_name",
    "scene_identifier",
    "internal_toggle_maximize",
    "maximize",
    "minimize",
    "unmaximize",
    "set_focus",
    "set_fullscreen",
    "set_title",
    "start_dragging",
};

TEST(WindowCommands, AMissingWindowIsAnErrorAnswer) {
    Shell shell = start_shell();
    for (const char* name : kWindowCommands) {
        const std::string command = std::string("plugin:window|") + name;
        SCOPED_TRACE(command);
        // The value suits set_fullscreen but is of the wrong type for set_title, and the expected
        // error is still about the window: it is looked up before the value is checked. Commands
        // that take no value ignore the extra key.
        EXPECT_EQ(shell.error(command, {{"label", "ghost"}, {"value", true}}),
                  "window not found: ghost");
    }
    // The calling window itself gone without a word from the desktop.
    shell.backend().remove_window("main");
    for (const char* name : kWindowCommands) {
        const std::string command = std::string("plugin:window|") + name;
        SCOPED_TRACE(command);
        // With no label the calling window is meant, and the message still names it. The string
        // now is the wrong type for set_fullscreen, which tests the same order from the other
        // side.
        EXPECT_EQ(shell.error(command, {{"value", "x"}}), "window not found: main");
    }
    // Listing is no question to a single window, so with none left it gives an empty list and not
    // an error.
    EXPECT_EQ(shell.value("plugin:window|get_all_windows"), Json::array());
    EXPECT_EQ(shell.value("plugin:webview|get_all_webviews"), Json::array());
    EXPECT_EQ(shell.error("plugin:webview|internal_toggle_devtools"), "webview not found: main");
}

TEST(WindowCommands, ABackendFailureIsTheAnswersError) {
    Shell shell = start_shell();
    // The failure is set for one call and comes with its own text, which must reach the page
    // unchanged. The second maximize then works, so a failed call leaves nothing behind that
    // blocks the next.
    shell.backend().fail("maximize", headless::Times::Once, "main", "the window manager refused");
    EXPECT_EQ(shell.error("plugin:window|maximize"), "the window manager refused");
    EXPECT_EQ(shell.value("plugin:window|maximize"), nullptr);
    // Set up without further arguments, the failure lasts for more than one call and has a
    // standard text. Both commands below depend on the list of monitors, so both have to pass the
    // error on; current_monitor must not answer null, which would mean that the window is off
    // every monitor.
    shell.backend().fail("monitors");
    EXPECT_EQ(shell.error("plugin:window|available_monitors"), "headless: monitors failed");
    EXPECT_EQ(shell.error("plugin:window|current_monitor"), "headless: monitors failed");
}

}  // namespace
}  // namespace corvala::cmdtest
