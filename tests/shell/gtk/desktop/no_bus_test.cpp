// A session without a message bus or an X11 display: every service that needs one fails
// with a clear error, and nothing else breaks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "env.h"
#include "shell/gtk/desktop/desktop.h"
#include "shell/gtk/desktop/internal.h"
#include "temp_folder.h"

namespace {

namespace desktop = corvala::gtk::desktop;
using corvala::test::ScopedEnv;
using corvala::test::TempFolder;
namespace fs = std::filesystem;

// What notify reports; without a session bus it knows at once.
corvala::Status notify_at_once(const corvala::Notification& n) {
    std::optional<corvala::Status> outcome;
    desktop::notify(n, [&](corvala::Status s) { outcome = std::move(s); });
    return outcome ? *outcome : corvala::make_error("no outcome at once");
}

// A Unix socket bound at `path`, or -1. Nothing ever accepts on it: connections to a
// listening one wait in its backlog, unanswered, as with a stopped bus daemon.
int bound_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// A bus daemon that takes connections and never answers (a stopped one): a listening socket
// in a folder of its own that nothing accepts on; closed and removed at the end.
struct SilentBus {
    TempFolder folder;
    int fd;
    explicit SilentBus(const std::string& prefix)
        : folder(prefix), fd(bound_socket(folder / "bus")) {
        if (fd >= 0 && listen(fd, 8) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~SilentBus() {
        if (fd >= 0) close(fd);
    }
    std::string address() const { return "unix:path=" + (folder / "bus").string(); }
};

TEST(NoSession, BusServicesFailOneByOneWithTheReason) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvala-test-bus", TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvala-test-bus", TRUE);
    g_unsetenv("DISPLAY");
    g_unsetenv("WAYLAND_DISPLAY");

    // The services that start before start() say so.
    corvala::Status early = notify_at_once({"t", "b", ""});
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().description().starts_with("no session bus: "));

    ASSERT_TRUE(desktop::start({}, "app.corvala.desktop", "Corvala", ""));
    EXPECT_FALSE(desktop::start({}, "app.corvala.desktop", "Corvala", ""));  // once per process
    // The connection's failure comes from the main loop.
    for (int i = 0; i < 200 && desktop::detail::session_connecting(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }

    corvala::TrayIconDesc desc;
    desc.id = "main-tray";
    struct Case {
        const char* what;
        corvala::Status status;
    } cases[] = {
        {"tray", desktop::tray_create(desc, {})},
        {"progress", desktop::set_progress({corvala::ProgressStatus::Normal, 50})},
        {"notify", notify_at_once({"t", "b", ""})},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_TRUE(c.status.error().description().starts_with("no session bus: "))
            << c.what << ": " << c.status.error().description();
    }

    // Sleep inhibition answers the page at once; why it cannot hold reaches stderr.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop::set_sleep_inhibited(true));
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    EXPECT_TRUE(desktop::set_sleep_inhibited(false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sleep prevention unavailable: no session bus: "), std::string::npos) << err;
    EXPECT_NE(err.find("sleep prevention unavailable: no system bus: "), std::string::npos) << err;

    corvala::Status hotkey = desktop::register_shortcut({3, "KeyR"});
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error().description(), "no X11 display");

    std::vector<corvala::Result<std::string>> read;
    desktop::clipboard_read_text(
        [&](corvala::Result<std::string> text) { read.push_back(std::move(text)); });
    ASSERT_EQ(read.size(), 1u) << "answered at once";
    EXPECT_FALSE(read[0]);
    EXPECT_FALSE(desktop::clipboard_write_text("x"));
}

std::string env(const char* name) {
    const char* value = g_getenv(name);
    return value ? value : "(unset)";
}

// No DBUS_SESSION_BUS_ADDRESS: the per-user socket when there is one, else an address that
// fails at once. A fake dbus-launch first on PATH shows whether GIO tried to autolaunch.
TEST(NoSession, WithoutAnAddressTheUserBusOrNoneButNeverAnAutolaunchedOne) {
    const TempFolder dir("corvala-no-bus");
    const fs::path runtime = dir / "run", bin = dir / "bin";
    fs::create_directories(runtime);
    fs::create_directories(bin);
    const fs::path launched = dir / "dbus-launch-ran";
    {
        std::ofstream script(bin / "dbus-launch");
        script << "#!/bin/sh\ntouch '" << launched.string() << "'\nexit 1\n";
    }
    fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
    const ScopedEnv path("PATH", bin.string() + ":" + env("PATH"));
    const ScopedEnv display("DISPLAY", ":97");  // GIO autolaunches only with an X11 display
    const ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());

    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/given", TRUE);
    desktop::settle_session_bus_address();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/given");

    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    desktop::settle_session_bus_address();
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_EQ(bus, nullptr);
    ASSERT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_FALSE(fs::exists(launched)) << "GIO ran dbus-launch";

    // The fake is really where GIO would look: without the settled address it runs.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_EQ(bus, nullptr);
    g_clear_error(&error);
    EXPECT_TRUE(fs::exists(launched));

    // $XDG_RUNTIME_DIR/bus, a socket: the standard address, with the path escaped.
    const fs::path socket_path = runtime / "bus";
    const int listener = bound_socket(socket_path);
    ASSERT_GE(listener, 0);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    desktop::settle_session_bus_address();
    gchar* escaped = g_dbus_address_escape_value(socket_path.c_str());
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + std::string(escaped));
    g_free(escaped);

    close(listener);
}

// A bus daemon that takes the connection and never answers (a stopped one): start() and
// everything after it go on; the services learn within seconds that there is no bus.
TEST(NoSession, ABusDaemonThatNeverAnswersDelaysNothing) {
    const SilentBus bus("corvala-hung-bus");
    ASSERT_GE(bus.fd, 0);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), TRUE);

    ASSERT_TRUE(desktop::start({}, "app.corvala.desktop", "Corvala", ""));
    EXPECT_TRUE(desktop::detail::session_connecting());
    corvala::TrayIconDesc desc;
    desc.id = "main-tray";
    std::optional<corvala::Status> tray;
    ASSERT_TRUE(desktop::tray_create(desc, {}, [&](corvala::Status s) { tray = std::move(s); }));
    EXPECT_TRUE(desktop::set_progress({corvala::ProgressStatus::Normal, 50}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop::set_sleep_inhibited(true));
    for (int i = 0; i < 800 && !(tray && !desktop::detail::session_connecting()); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop::detail::session_bus().error().description(),
              "no session bus: the session bus did not answer within 2 s");
    ASSERT_TRUE(tray.has_value());
    ASSERT_FALSE(*tray);
    EXPECT_EQ(tray->error().description(), "the session bus did not take the tray item within 3 s");
    EXPECT_NE(err.find("sleep prevention unavailable: no session bus: the session bus did not "
                       "answer within 2 s"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("sleep prevention unavailable: no system bus: no answer within 2 s"),
              std::string::npos)
        << err;
    EXPECT_FALSE(desktop::set_progress({corvala::ProgressStatus::Normal, 60}));
    ASSERT_TRUE(desktop::tray_remove("main-tray"));
}

// A given bus whose daemon does not answer counts as none; a dead one (refused at once) and
// the no-bus address stay as they are.
TEST(NoSession, AGivenBusThatDoesNotAnswerCountsAsNone) {
    const SilentBus bus("corvala-silent-bus");
    ASSERT_GE(bus.fd, 0);
    const std::string silent = bus.address();
    const std::string dead = "unix:path=" + (bus.folder / "gone").string();
    struct Case {
        std::string given, settled;
    } cases[] = {{silent, "disabled:"}, {dead, dead}, {"disabled:", "disabled:"}};
    for (const Case& c : cases) {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", c.given.c_str(), TRUE);
        desktop::settle_session_bus_address();
        EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), c.settled) << c.given;
    }
    ASSERT_TRUE(desktop::start({}, "app.corvala.desktop", "Corvala", ""));
    EXPECT_EQ(desktop::detail::session_bus().error().description(),
              "no session bus: the session bus did not answer within 1 s");
}

TEST(NoSession, StartRefusesANameThatIsNotABusName) {
    EXPECT_FALSE(desktop::start({}, "not a name", "Corvala", ""));
}

}  // namespace
