// One held inhibition of display blanking (org.freedesktop.ScreenSaver on the session bus)
// and of idle sleep (a login1 "idle" inhibitor on the system bus). The process's end
// releases both: the inhibitor's descriptor closes and the bus connection goes away.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

struct Inhibition {
    std::optional<guint32> cookie;  // ScreenSaver
    int fd = -1;                    // login1
    ObjectRef<GDBusConnection> system;
};

Inhibition& inhibition() {
    static Inhibition i;
    return i;
}

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

Status inhibit_screensaver() {
    auto bus = session_bus();
    if (!bus) return bus.error();
    ErrorRef error;
    VariantRef reply(g_dbus_connection_call_sync(
        *bus, kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
        g_variant_new("(ss)", "Corvala", "Rendering"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return make_error("cannot inhibit the screen saver: " + error.message());
    guint32 cookie = 0;
    g_variant_get(reply.get(), "(u)", &cookie);
    inhibition().cookie = cookie;
    return {};
}

Status uninhibit_screensaver() {
    Inhibition& i = inhibition();
    if (!i.cookie) return {};
    guint32 cookie = *i.cookie;
    i.cookie.reset();
    auto bus = session_bus();
    if (!bus) return bus.error();
    ErrorRef error;
    VariantRef reply(g_dbus_connection_call_sync(
        *bus, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
        g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return make_error("cannot release the screen saver: " + error.message());
    return {};
}

Status inhibit_idle() {
    Inhibition& i = inhibition();
    ErrorRef error;
    if (!i.system) {
        i.system =
            ObjectRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
        if (!i.system) return make_error("no system bus: " + error.message());
        g_dbus_connection_set_exit_on_close(i.system.get(), FALSE);
    }
    GUnixFDList* fds_out = nullptr;
    VariantRef reply(g_dbus_connection_call_with_unix_fd_list_sync(
        i.system.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Corvala", "Rendering", "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds_out, nullptr, error.out()));
    ObjectRef<GUnixFDList> fds(fds_out);
    if (!reply) return make_error("cannot inhibit idle sleep: " + error.message());
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // The handle is the peer's word: an index into the descriptors sent with the answer,
    // which g_unix_fd_list_get does not check (a negative one reads outside its array).
    const bool in_list = fds && index >= 0 && index < g_unix_fd_list_get_length(fds.get());
    int fd = in_list ? g_unix_fd_list_get(fds.get(), index, error.out()) : -1;
    if (fd < 0) return make_error("cannot inhibit idle sleep: the answer holds no descriptor");
    i.fd = fd;
    return {};
}

void uninhibit_idle() {
    Inhibition& i = inhibition();
    if (i.fd >= 0) close(i.fd);
    i.fd = -1;
}

Status combine(Status a, Status b) {
    if (a && b) return {};
    if (!a && !b) return make_error(a.error().description() + "; " + b.error().description());
    return a ? b : a;
}

}  // namespace

Status set_sleep_inhibited(bool inhibited) {
    Inhibition& i = inhibition();
    if (!inhibited) {
        uninhibit_idle();
        return uninhibit_screensaver();
    }
    // Each half is taken once; a repeated request adds nothing and retries a missing half.
    Status display = i.cookie ? Status{} : inhibit_screensaver();
    Status idle = i.fd >= 0 ? Status{} : inhibit_idle();
    return combine(std::move(display), std::move(idle));
}

}  // namespace corvala::gtk::desktop
