// The startup sequence: its order, its optional steps and the hide-when-minimised listener.
#include <optional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "menu/menu.h"

namespace corvala::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Runs the startup sequence by hand on a running application without a setup hook.
struct Manual {
    Harness h = start(Options{.setup = false});
    Status run() { return startup_sequence(*h.app, recording_hotkey()); }
};

TEST(StartupSequence, StepsInOrder) {
    Harness h = build(Options{
        .argv = {"corvala_desktop", "corvala://p/one", "--autostart", "corvala://P/two%20x"}});
    CaptureStderr();
    ASSERT_EQ(h.app->run(), 0);
    EXPECT_EQ(GetCapturedStderr(), "");

    const auto steps = h.backend().log_of({"create_window", "set_window_menu", "tray_create",
                                           "register_shortcut", "eval", "navigate"});
    const std::string origin = settings::kRemoteOrigin;
    EXPECT_EQ(steps,
              (std::vector<std::string>{
                  "create_window main",
                  "set_window_menu main " + std::to_string(*h.backend().window("main")->menu),
                  "tray_create main-tray", "register_shortcut Control+Shift+KeyR",
                  // The start-up links come together: the last one is loaded.
                  "navigate main window.location.assign('" + origin + "/two%20x') -> " + origin +
                      "/two%20x"}));
    EXPECT_EQ(h.backend().shortcuts(), std::vector<Shortcut>{recording_hotkey()});
    EXPECT_NE(h.app->try_state<MenuActions>(), nullptr);
}

TEST(StartupSequence, OptionalStepsReportOneLineEachTrayFirst) {
    struct Case {
        std::vector<const char*> failing;
        std::string stderr_text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"tray_create"}, "tray unavailable: no watcher\n"},
        {{"register_shortcut"}, "record hotkey unavailable: no watcher\n"},
        {{"register_shortcut", "tray_create"},
         "tray unavailable: no watcher\nrecord hotkey unavailable: no watcher\n"},
        {{"item_new"}, "tray unavailable: no watcher\n"},  // only the tray's items: see below
    };
    for (const Case& c : cases) {
        Manual m;
        // Fails only the tray's own item, so the application menu still builds.
        for (const char* op : c.failing)
            m.h.backend().fail(op, Times::Always,
                               std::string(op) == "item_new"
                                   ? std::optional<std::string>("tray-new")
                                   : std::nullopt,
                               "no watcher");
        CaptureStderr();
        Status status = m.run();
        EXPECT_EQ(GetCapturedStderr(), c.stderr_text);
        EXPECT_TRUE(status.ok());
        EXPECT_EQ(m.h.backend().trays().empty(),
                  !c.stderr_text.empty() && c.stderr_text.starts_with("tray"));
        // The later steps ran: the hide-when-minimised listener is in place. It hides the
        // window only with the tray icon there to bring it back.
        const bool tray = !m.h.backend().trays().empty();
        m.h.backend().window("main")->visible = true;
        m.h.backend().window("main")->minimized = true;
        m.h.backend().clear_log();
        m.h.backend().deliver_window_event("main", WindowEvent{});
        EXPECT_FALSE(m.h.backend().log_of({"is_minimized"}).empty());
        EXPECT_EQ(m.h.backend().window("main")->visible, !tray) << c.stderr_text;
    }
}

// The desktop answers for the tray after the start: the hotkey's line waits for the tray's.
TEST(StartupSequence, TheTrayLineComesFirstWhenTheDesktopAnswersLate) {
    struct Case {
        std::optional<std::string> tray_error;
        std::string stderr_text;
    } cases[] = {
        {"the StatusNotifierWatcher did not answer within 2 s",
         "tray unavailable: the StatusNotifierWatcher did not answer within 2 s\n"
         "record hotkey unavailable: taken\n"},
        {std::nullopt, "record hotkey unavailable: taken\n"},
    };
    for (const Case& c : cases) {
        Manual m;
        m.h.backend().answer_trays_at_once = false;
        m.h.backend().fail("register_shortcut", Times::Always, std::nullopt, "taken");
        CaptureStderr();
        ASSERT_TRUE(m.run().ok());
        ASSERT_EQ(m.h.backend().trays().size(), 1u);
        const auto request = m.h.backend().trays()[0].ready_request;
        ASSERT_TRUE(request.has_value());
        const std::string before = GetCapturedStderr();
        EXPECT_EQ(before, "");  // the hotkey's line is held
        CaptureStderr();
        if (c.tray_error)
            m.h.backend().finish_async(*request, make_error(*c.tray_error));
        else
            m.h.backend().finish_async(*request, Json(nullptr));
        m.h.backend().finish_async(*request, Json(nullptr));  // a second answer is ignored
        EXPECT_EQ(GetCapturedStderr(), c.stderr_text);
    }
}

TEST(StartupSequence, AMenuFailureStopsBeforeTrayAndHotkey) {
    Manual m;
    m.h.backend().fail("item_new", Times::Always, "m30", "menu trouble");
    CaptureStderr();
    Status status = m.run();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description(), "menu trouble");
    EXPECT_TRUE(m.h.backend().log_of({"tray_create", "register_shortcut"}).empty());
    EXPECT_TRUE(m.h.backend().trays().empty());
    EXPECT_TRUE(m.h.backend().shortcuts().empty());
}

TEST(StartupSequenceDeathTest, AMenuFailureEndsTheStart) {
    Harness h = build();
    h.backend().fail("submenu_new", Times::Always, "Help", "no submenu");
    EXPECT_DEATH(h.app->run(), "^Failed to setup app: no submenu\n");
}

TEST(StartupSequence, HideWhenMinimised) {
    Harness h = start();
    HeadlessBackend& b = h.backend();
    WindowEvent resized;
    resized.kind = WindowEvent::Kind::Resized;

    b.deliver_window_event("main", resized);  // not minimised
    EXPECT_EQ(b.log(), std::vector<std::string>{"is_minimized main"});
    EXPECT_TRUE(b.window("main")->visible);

    b.clear_log();
    ASSERT_TRUE(b.minimize("main").ok());
    b.deliver_window_event("main", resized);
    EXPECT_EQ(b.log(), (std::vector<std::string>{"minimize main", "is_minimized main",
                                                 "tray_shown main-tray", "hide main"}));
    EXPECT_FALSE(b.window("main")->visible);

    // Other events pass untouched, a close request included.
    b.clear_log();
    for (auto kind :
         {WindowEvent::Kind::Moved, WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Focused,
          WindowEvent::Kind::ScaleFactorChanged, WindowEvent::Kind::ThemeChanged}) {
        WindowEvent event;
        event.kind = kind;
        b.deliver_window_event("main", event);
    }
    EXPECT_TRUE(b.log().empty());

    // A failing question leaves the window as it is.
    b.window("main")->visible = true;
    b.fail("is_minimized", Times::Once);
    b.deliver_window_event("main", resized);
    EXPECT_TRUE(b.window("main")->visible);
}

// A hidden window has no taskbar button: without the tray icon on screen, a minimised window
// stays minimised, and it hides again once a tray host shows the icon.
TEST(StartupSequence, HideWhenMinimisedOnlyWhileTheTrayIsShown) {
    Harness h = start();
    HeadlessBackend& b = h.backend();
    WindowEvent resized;
    resized.kind = WindowEvent::Kind::Resized;
    struct Case {
        const char* what;
        bool host;
        bool icon_visible;
        bool hidden;
    } cases[] = {
        {"no tray host", false, true, false},
        {"a tray host shows the icon", true, true, true},
        {"the icon set passive", true, false, false},
        {"the host gone again", false, true, false},
    };
    for (const Case& c : cases) {
        b.set_tray_host(c.host);
        ASSERT_TRUE(b.tray_set_visible("main-tray", c.icon_visible).ok());
        b.window("main")->visible = true;
        ASSERT_TRUE(b.minimize("main").ok());
        b.deliver_window_event("main", resized);
        EXPECT_EQ(b.window("main")->visible, !c.hidden) << c.what;
        EXPECT_TRUE(b.window("main")->minimized) << c.what;
    }
    // Without any tray icon (its creation failed) the window stays too.
    ASSERT_TRUE(h.app->remove_tray("main-tray").ok());
    b.set_tray_host(true);
    b.window("main")->visible = true;
    b.deliver_window_event("main", resized);
    EXPECT_TRUE(b.window("main")->visible);
}

// A desktop that answers the hotkey registration later (the portal may ask the user first):
// start-up goes on without waiting, and a refusal is reported when it comes, once.
TEST(StartupSequence, AHotkeyOutcomeThatComesLaterIsReportedThen) {
    for (const bool refused : {true, false}) {
        Harness h = build(Options{.argv = {"corvala_desktop", "corvala://p/one"}});
        h.backend().defer_shortcut_outcomes();
        CaptureStderr();
        ASSERT_EQ(h.app->run(), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(h.backend().log_of({"navigate"}).size(), 1u);  // the deep link, at once
        CaptureStderr();
        h.backend().finish_shortcuts(refused ? Status(make_error("the desktop said no"))
                                             : Status());
        h.backend().finish_shortcuts(make_error("a second answer"));  // nothing is pending
        EXPECT_EQ(GetCapturedStderr(),
                  refused ? "record hotkey unavailable: the desktop said no\n" : "");
    }
}

TEST(StartupSequence, WithoutAMainWindowNoListenerAndNoReplayTrouble) {
    Harness h = build(Options{.argv = {"corvala_desktop", "corvala://p/one"}, .setup = false});
    ASSERT_EQ(h.app->run(), 0);
    h.backend().remove_window("main");
    CaptureStderr();
    EXPECT_TRUE(startup_sequence(*h.app, recording_hotkey()).ok());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(h.backend().log_of({"eval", "navigate", "is_minimized"}).empty());
}

TEST(RecordToggle, HotkeyPressesAndTheMenuItemEmitOneEventEach) {
    Harness h = start();
    std::vector<std::string> payloads;
    h.app->listen_any("record-toggle", [&](const Event& e) { payloads.push_back(e.payload); });
    h.backend().press_shortcut(recording_hotkey(), ShortcutState::Pressed);
    EXPECT_EQ(payloads.size(), 1u);
    h.backend().press_shortcut(recording_hotkey(), ShortcutState::Released);
    EXPECT_EQ(payloads.size(), 1u);
    h.backend().press_shortcut(Shortcut{0, "KeyQ"}, ShortcutState::Pressed);  // any press
    h.backend().activate_menu_item("m6");
    EXPECT_EQ(payloads, (std::vector<std::string>{"null", "null", "null"}));
    // The window is neither shown nor focused.
    EXPECT_TRUE(h.backend().log_of({"show", "set_focus", "unminimize"}).empty());
}

}  // namespace
}  // namespace corvala::test
