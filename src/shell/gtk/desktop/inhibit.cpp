// One held inhibition of display blanking (org.freedesktop.ScreenSaver on the session bus,
// or, where no screen saver owns that name, as on Xfce, its power manager's
// org.freedesktop.PowerManagement.Inhibit) and of idle sleep (a login1 "idle" inhibitor on
// the system bus). The process's end
// releases both: the inhibitor's descriptor closes and the bus connection goes away.
//
// Nothing here waits for a peer. set_sleep_inhibited() records what the page wants and
// moves each half towards it with asynchronous calls (time-out 2 s); each answer moves it
// on, so the last call wins however the answers interleave: an Inhibit answered after the
// page allowed sleep again is released at once. A half that fails is written to stderr
// once ("sleep prevention unavailable: …") and tried again when its peer's name appears on
// the bus (a screen saver that starts, or one that replaces a hung one) or when the page
// asks again.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr gint kCallTimeoutMs = 2000;
constexpr const char* kLogin1 = "org.freedesktop.login1";

// The session-bus peers that can keep the display on, in the order they are tried; both
// speak Inhibit(application, reason) -> cookie and UnInhibit(cookie).
struct DisplayPeer {
    const char* name;
    const char* path;
    const char* interface;
};
constexpr DisplayPeer kDisplayPeers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
     "org.freedesktop.PowerManagement.Inhibit"},
};
constexpr std::size_t kDisplayPeerCount = std::size(kDisplayPeers);

// What one half has on its way and whether its last failure was told.
struct Half {
    bool pending = false;   // a call (or the bus connection) is on its way
    bool failed = false;    // the last attempt failed: wait for the peer or a new request
    bool reported = false;  // that failure reached stderr; cleared by a success
};

// One watched name: its half, and for the display which of its peers.
struct Watch {
    guint id = 0;
    std::size_t peer = 0;
};

struct Inhibition {
    bool wanted = false;
    std::optional<guint32> cookie;  // of kDisplayPeers[display_peer]
    std::size_t display_peer = 0;   // the one asked last, or holding the cookie
    int fd = -1;                    // login1
    Half display, idle;
    Watch display_watches[kDisplayPeerCount];
    Watch idle_watch;
    GObjectPtr<GDBusConnection> system;
    GObjectPtr<GCancellable> system_cancel;  // the system bus's connection, while it is made
};

Inhibition& inhibition() {
    static Inhibition i;
    return i;
}

void reconcile();

void fail(Half& half, const std::string& why) {
    half.failed = true;
    if (half.reported) return;
    half.reported = true;
    std::string line = "sleep prevention unavailable: " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void succeed(Half& half) {
    half.failed = false;
    half.reported = false;
}

std::string call_error(const char* what, const GErrorHolder& error) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return std::string(what) + ": no answer within " + std::to_string(kCallTimeoutMs / 1000) +
               " s";
    }
    return std::string(what) + ": " + error.message();
}

bool is_display(const Watch* w) {
    const Inhibition& i = inhibition();
    return w >= std::begin(i.display_watches) && w < std::end(i.display_watches);
}

// A peer's name came (again): its half is worth another try; a name that went takes what it
// held with it.
void on_peer_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    guarded("inhibitor appeared", [&] {
        Inhibition& i = inhibition();
        (is_display(static_cast<Watch*>(data)) ? i.display : i.idle).failed = false;
        reconcile();
    });
}

void on_peer_vanished(GDBusConnection*, const gchar*, gpointer data) {
    guarded("inhibitor vanished", [&] {
        Inhibition& i = inhibition();
        const auto* w = static_cast<Watch*>(data);
        if (is_display(w)) {
            if (i.display_peer == w->peer) i.cookie.reset();
        } else if (i.fd >= 0) {
            close(i.fd);
            i.fd = -1;
        }
    });
}

void watch(Watch& w, GDBusConnection* bus, const char* name) {
    if (w.id) return;
    w.id = g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          on_peer_appeared, on_peer_vanished, &w, nullptr);
}

// ---- the display: org.freedesktop.ScreenSaver, else org.freedesktop.PowerManagement ----------

bool name_absent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

void ask_display_peer(GDBusConnection* bus, std::size_t peer);

void on_display_inhibited(GObject* source, GAsyncResult* result, gpointer) {
    guarded("screen saver inhibition", [&] {
        Inhibition& i = inhibition();
        i.display.pending = false;
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply && name_absent(error.get()) && i.display_peer + 1 < kDisplayPeerCount) {
            // Nobody owns this name: the next peer is asked in the same attempt.
            return ask_display_peer(G_DBUS_CONNECTION(source), i.display_peer + 1);
        }
        if (!reply && name_absent(error.get())) {
            fail(i.display, "cannot inhibit the screen saver: neither " +
                                std::string(kDisplayPeers[0].name) + " nor " +
                                kDisplayPeers[1].name + " is on the session bus");
        } else if (!reply) {
            fail(i.display, call_error("cannot inhibit the screen saver", error));
        } else {
            guint32 cookie = 0;
            g_variant_get(reply.get(), "(u)", &cookie);
            i.cookie = cookie;
            succeed(i.display);
        }
        reconcile();  // released again at once when the page allowed sleep meanwhile
    });
}

void ask_display_peer(GDBusConnection* bus, std::size_t peer) {
    Inhibition& i = inhibition();
    const DisplayPeer& p = kDisplayPeers[peer];
    i.display_peer = peer;
    i.display.pending = true;
    g_dbus_connection_call(bus, p.name, p.path, p.interface, "Inhibit",
                           g_variant_new("(ss)", state().product_name.c_str(), "Rendering"),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_display_inhibited, nullptr);
}

void move_display(Inhibition& i) {
    if (i.display.pending) return;  // its answer moves on
    if (session_connecting()) {
        i.display.pending = true;
        return with_session_bus([](Result<GDBusConnection*>) {
            inhibition().display.pending = false;
            reconcile();
        });
    }
    auto bus = session_bus();
    if (i.wanted && !i.cookie && !i.display.failed) {
        if (!bus) return fail(i.display, bus.error().description());
        for (std::size_t peer = 0; peer < kDisplayPeerCount; ++peer)
            watch(i.display_watches[peer], *bus, kDisplayPeers[peer].name);
        ask_display_peer(*bus, 0);
    } else if (!i.wanted && i.cookie) {
        const guint32 cookie = *std::exchange(i.cookie, std::nullopt);
        const DisplayPeer& p = kDisplayPeers[i.display_peer];
        // Without an answer the peer drops it with this connection at the latest.
        if (bus) {
            g_dbus_connection_call(*bus, p.name, p.path, p.interface, "UnInhibit",
                                   g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                   kCallTimeoutMs, nullptr, nullptr, nullptr);
        }
    }
}

// ---- idle sleep: a login1 inhibitor on the system bus -------------------------------------

void on_idle_inhibited(GObject* source, GAsyncResult* result, gpointer) {
    guarded("idle inhibition", [&] {
        Inhibition& i = inhibition();
        i.idle.pending = false;
        GErrorHolder error;
        GUnixFDList* fds_out = nullptr;
        GVariantPtr reply = take_variant(g_dbus_connection_call_with_unix_fd_list_finish(
            G_DBUS_CONNECTION(source), &fds_out, result, error.out()));
        GObjectPtr<GUnixFDList> fds(fds_out);
        int fd = -1;
        if (reply) {
            gint32 index = -1;
            g_variant_get(reply.get(), "(h)", &index);
            // The handle is the peer's word: an index into the descriptors sent with the
            // answer, which g_unix_fd_list_get does not check (a negative one reads outside
            // its array).
            const bool in_list = fds && index >= 0 && index < g_unix_fd_list_get_length(fds.get());
            fd = in_list ? g_unix_fd_list_get(fds.get(), index, error.out()) : -1;
        }
        if (!reply) {
            fail(i.idle, call_error("cannot inhibit idle sleep", error));
        } else if (fd < 0) {
            fail(i.idle, "cannot inhibit idle sleep: the answer holds no descriptor");
        } else {
            i.fd = fd;
            succeed(i.idle);
        }
        reconcile();
    });
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer) {
    guarded("system bus", [&] {
        Inhibition& i = inhibition();
        i.idle.pending = false;
        i.system_cancel = {};
        GErrorHolder error;
        i.system = GObjectPtr<GDBusConnection>(g_bus_get_finish(result, error.out()));
        if (!i.system) {
            fail(i.idle, g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)
                             ? "no system bus: no answer within " +
                                   std::to_string(kCallTimeoutMs / 1000) + " s"
                             : "no system bus: " + error.message());
        } else {
            g_dbus_connection_set_exit_on_close(i.system.get(), FALSE);
        }
        reconcile();
    });
}

void move_idle(Inhibition& i) {
    if (i.idle.pending) return;
    if (i.wanted && i.fd < 0 && !i.idle.failed) {
        i.idle.pending = true;
        if (!i.system) {
            i.system_cancel = GObjectPtr<GCancellable>(g_cancellable_new());
            g_bus_get(G_BUS_TYPE_SYSTEM, i.system_cancel.get(), on_system_bus, nullptr);
            // A bus daemon that takes the connection and never answers is given up on.
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, kCallTimeoutMs,
                [](gpointer cancel) -> gboolean {
                    g_cancellable_cancel(static_cast<GCancellable*>(cancel));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(i.system_cancel.get()), g_object_unref);
            return;
        }
        watch(i.idle_watch, i.system.get(), kLogin1);
        g_dbus_connection_call_with_unix_fd_list(
            i.system.get(), kLogin1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit",
            g_variant_new("(ssss)", "idle", state().product_name.c_str(), "Rendering", "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
            on_idle_inhibited, nullptr);
    } else if (!i.wanted && i.fd >= 0) {
        close(i.fd);
        i.fd = -1;
    }
}

void reconcile() {
    Inhibition& i = inhibition();
    move_display(i);
    move_idle(i);
}

}  // namespace

Status set_sleep_inhibited(bool inhibited) {
    Inhibition& i = inhibition();
    i.wanted = inhibited;
    // A repeated request tries a failed half again.
    if (inhibited) i.display.failed = i.idle.failed = false;
    reconcile();
    return {};
}

}  // namespace corvala::gtk::desktop
