// The tray icon: its description, its menu and its click handling.
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "menu/menu.h"
#include "tray/tray.h"

namespace corvala::test {
namespace {

const std::vector<std::string> kBringForward = {"show main", "unminimize main", "set_focus main"};

TEST(CreateTray, Description) {
    Harness h = start();
    ASSERT_EQ(h.backend().trays().size(), 1u);
    const TrayIconDesc& tray = h.backend().trays().front();
    EXPECT_EQ(tray.id, "main-tray");
    EXPECT_EQ(tray.tooltip, "Corvala");
    EXPECT_FALSE(tray.show_menu_on_left_click);
    EXPECT_EQ(tray.icon.width, 32u);
    EXPECT_EQ(tray.icon.height, 32u);
    EXPECT_EQ(tray.icon.rgba.size(), 4096u);
    EXPECT_EQ(tray.icon.rgba, h.app->context().default_window_icon.rgba);
    ASSERT_TRUE(tray.menu.has_value());
    EXPECT_EQ(
        h.backend().child_labels(*tray.menu),
        (std::vector<std::string>{"Open Corvala", "New Project", "Studio", "---", "Quit Corvala"}));
    std::vector<std::string> ids;
    for (MenuHandle child : h.backend().menu_record(*tray.menu)->children) {
        const auto* node = h.backend().menu_record(child);
        if (node->kind == headless::MenuRecord::Kind::Item) {
            ids.push_back(node->id);
            EXPECT_TRUE(node->enabled);
            EXPECT_FALSE(node->accelerator.has_value());
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"tray-open", "tray-new", "tray-studio", "tray-quit"}));
}

TEST(CreateTray, FailuresAreReturned) {
    for (const char* op :
         {"item_new", "predefined_new", "menu_new", "menu_append", "tray_create"}) {
        SCOPED_TRACE(op);
        Harness h = start(Options{.setup = false});
        h.backend().fail(op, Times::Always, std::nullopt, "tray trouble");
        Status status = create_tray(*h.app);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().description(), "tray trouble");
        EXPECT_TRUE(h.backend().trays().empty());
        for (MenuHandle handle = 1; h.backend().menu_record(handle); ++handle)
            EXPECT_TRUE(h.backend().menu_record(handle)->released);
    }
}

TEST(CreateTrayDeathTest, AMissingIconIsABuildDefect) {
    Builder builder;
    builder.plugin(commands::core());
    Context context = test_context();
    context.default_window_icon = Image{};
    HeadlessApp built = build_headless(builder, std::move(context));
    ASSERT_TRUE(built.app);
    EXPECT_DEATH((void)create_tray(*built.app), "default window icon");
}

TEST(TrayMenu, Dispatch) {
    const std::string studio = "navigate main window.location.assign('/studio') -> " +
                               std::string(settings::kRemoteOrigin) + "/studio";
    struct Case {
        const char* id;
        std::vector<std::string> log;
    };
    std::vector<std::string> to_studio = kBringForward;
    to_studio.push_back(studio);
    const Case cases[] = {
        {"tray-open", kBringForward}, {"tray-new", to_studio},
        {"tray-studio", to_studio},   {"tray-quit", {"quit 0"}},
        {"tray-other", {}},           {"m4", {studio}},  // the app menu's item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Harness h = start();
        h.backend().window("main")->minimized = true;
        h.backend().activate_menu_item(c.id);
        EXPECT_EQ(h.backend().log(), c.log);
        EXPECT_EQ(h.backend().quit_code(),
                  std::string(c.id) == "tray-quit" ? std::optional<int>(0) : std::nullopt);
    }
}

TEST(TrayMenu, StudioOffTheRemoteOriginLoadsTheRemoteStudio) {
    Harness h = start();
    h.backend().window("main")->document_origin = "https://accounts.example.com";
    h.backend().activate_menu_item("tray-studio");
    std::vector<std::string> expected = kBringForward;
    expected.push_back("load_url main " + std::string(settings::kRemoteOrigin) + "/studio");
    EXPECT_EQ(h.backend().log(), expected);
}

TEST(TrayMenu, WithoutAMainWindowNothingHappens) {
    Harness h = start();
    h.backend().remove_window("main");
    for (const char* id : {"tray-open", "tray-new", "tray-studio"})
        h.backend().activate_menu_item(id);
    EXPECT_TRUE(h.backend().log().empty());
}

TEST(TrayMenuDeathTest, QuitRunsTheExitHooksAndEndsWhenTheLoopCannotBeReached) {
    Service probe;
    probe.name = "probe";
    probe.on_exit = [](App&) { std::fputs("exit hooks ran\n", stderr); };
    Builder builder;
    builder.plugin(commands::core()).plugin(std::move(probe));
    HeadlessApp built = build_headless(builder, test_context());
    ASSERT_TRUE(built.app);
    built.backend().fail("quit");
    EXPECT_EXIT(handle_tray_menu(*built.app, "tray-quit"), ::testing::ExitedWithCode(0),
                "exit hooks ran");
}

TEST(TrayClick, OnlyALeftButtonReleaseShowsTheWindow) {
    using K = TrayEvent::Kind;
    struct Case {
        K kind;
        MouseButton button;
        ButtonState state;
        bool shows;
    };
    const Case cases[] = {
        {K::Click, MouseButton::Left, ButtonState::Up, true},
        {K::Click, MouseButton::Left, ButtonState::Down, false},
        {K::Click, MouseButton::Right, ButtonState::Up, false},
        {K::Click, MouseButton::Middle, ButtonState::Up, false},
        {K::DoubleClick, MouseButton::Left, ButtonState::Up, false},
        {K::Enter, MouseButton::Left, ButtonState::Up, false},
        {K::Move, MouseButton::Left, ButtonState::Up, false},
        {K::Leave, MouseButton::Left, ButtonState::Up, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 100 + static_cast<int>(c.button) * 10 +
                     static_cast<int>(c.state));
        Harness h = start();
        auto& main = *h.backend().window("main");
        main.visible = false;
        main.minimized = true;
        h.backend().deliver_tray_event(TrayEvent{c.kind, c.button, c.state, "main-tray"});
        EXPECT_EQ(h.backend().log(), c.shows ? kBringForward : std::vector<std::string>{});
        EXPECT_EQ(main.visible, c.shows);
        EXPECT_EQ(main.minimized, !c.shows);
    }
}

}  // namespace
}  // namespace corvala::test
