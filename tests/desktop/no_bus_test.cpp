// A session without a message bus or an X11 display: every service that needs one fails
// with a clear error, and nothing else breaks.
#include <gtest/gtest.h>

#include "shell/gtk/desktop/desktop.h"

namespace {

namespace desktop = corvala::gtk::desktop;

TEST(NoSession, BusServicesFailOneByOneWithTheReason) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvala-test-bus", TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvala-test-bus", TRUE);
    g_unsetenv("DISPLAY");
    g_unsetenv("WAYLAND_DISPLAY");

    // The services that start before start() say so.
    corvala::Status early = desktop::notify({"t", "b", ""});
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().description().starts_with("no session bus: "));

    ASSERT_TRUE(desktop::start({}, "app.corvala.desktop"));
    EXPECT_FALSE(desktop::start({}, "app.corvala.desktop"));  // once per process

    corvala::TrayIconDesc desc;
    desc.id = "main-tray";
    struct Case {
        const char* what;
        corvala::Status status;
    } cases[] = {
        {"tray", desktop::tray_create(desc, {})},
        {"progress", desktop::set_progress({corvala::ProgressStatus::Normal, 50})},
        {"notify", desktop::notify({"t", "b", ""})},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_TRUE(c.status.error().description().starts_with("no session bus: "))
            << c.what << ": " << c.status.error().description();
    }

    corvala::Status sleep = desktop::set_sleep_inhibited(true);
    ASSERT_FALSE(sleep);
    EXPECT_NE(sleep.error().description().find("no session bus: "), std::string::npos);
    EXPECT_NE(sleep.error().description().find("no system bus: "), std::string::npos);
    EXPECT_TRUE(desktop::set_sleep_inhibited(false));

    corvala::Status hotkey = desktop::register_shortcut({3, "KeyR"});
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error().description(), "no X11 display");

    EXPECT_FALSE(desktop::clipboard_read_text());
    EXPECT_FALSE(desktop::clipboard_write_text("x"));
}

TEST(NoSession, StartRefusesANameThatIsNotABusName) {
    EXPECT_FALSE(desktop::start({}, "not a name"));
}

}  // namespace
