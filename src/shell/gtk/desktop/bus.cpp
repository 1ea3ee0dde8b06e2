// The session bus: which one the process uses (settled before anything looks for one), the
// shared connection start() makes, and what waits for it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace detail {

NodeInfoRef::NodeInfoRef(const char* xml) {
    GErrorHolder error;
    info_.reset(g_dbus_node_info_new_for_xml(xml, error.out()));
    // The XML is part of the program; a parse failure is a defect caught by the tests.
    if (!info_) g_error("bad introspection data: %s", error.message().c_str());
}

State& state() {
    static State s;
    return s;
}

Result<GDBusConnection*> session_bus() {
    State& s = state();
    if (s.session) return s.session.get();
    if (!s.started) return make_error("no session bus: the desktop services are not started");
    if (s.connecting) return make_error("no session bus: still connecting");
    return make_error("no session bus: " + s.session_error);
}

bool session_connecting() {
    return state().connecting;
}

void with_session_bus(SessionUse use) {
    if (session_connecting()) {
        state().waiting.push_back(std::move(use));
    } else {
        use(session_bus());
    }
}

bool no_session_bus_address() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && std::string(address) == kNoSessionBusAddress;
}

std::string desktop_file_id() {
    return state().app_id + ".desktop";
}

}  // namespace detail

namespace {

using namespace detail;

constexpr guint kConnectDeadlineMs = 2000;

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
    guarded("session bus", [&] {
        State& s = state();
        GErrorHolder error;
        s.session = GObjectPtr<GDBusConnection>(g_bus_get_finish(result, error.out()));
        s.connecting = false;
        if (s.connect_deadline) g_source_remove(s.connect_deadline);
        s.connect_deadline = 0;
        if (s.session) {
            export_application(s.session.get());
        } else if (s.session_error.empty()) {
            s.session_error = error.message();
        }
        // What waited for the connection goes on, with the bus or with its error.
        for (SessionUse& use : std::exchange(s.waiting, {}))
            guarded("session bus user", [&] { use(session_bus()); });
    });
}

gboolean on_connect_deadline(gpointer) {
    guarded("session bus deadline", [&] {
        State& s = state();
        s.connect_deadline = 0;
        s.session_error = "the session bus did not answer within " +
                          std::to_string(kConnectDeadlineMs / 1000) + " s";
        g_cancellable_cancel(s.connect_cancel.get());
    });
    return G_SOURCE_REMOVE;
}

}  // namespace

namespace {

constexpr auto kProbeBudget = std::chrono::milliseconds(1000);

enum class Probe { Answers, Fails, Silent };

// Whether the bus at `address` takes a connection and answers its Hello within `budget`.
// The attempt runs on a thread of its own, which a silent daemon keeps for good.
Probe probe_bus(const std::string& address, std::chrono::milliseconds budget) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done_cv;
        std::optional<bool> connected;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, address] {
        GErrorHolder error;
        GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->connected = static_cast<bool>(bus);
        outcome->done_cv.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->done_cv.wait_for(lock, budget, [&] { return outcome->connected.has_value(); }))
        return Probe::Silent;
    return *outcome->connected ? Probe::Answers : Probe::Fails;
}

}  // namespace

void settle_session_bus_address() {
    const char* given = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given != nullptr && *given != '\0') {
        // A daemon that takes connections and never answers (a stopped one) would hold GTK
        // itself: its own lookups of the session bus (the document portal, at the first web
        // view) wait without a limit. Such a bus counts as none; a dead one fails at once
        // anyway and stays as it is.
        if (std::string(given) == kNoSessionBusAddress) return;
        if (probe_bus(given, kProbeBudget) != Probe::Silent) return;
        state().session_error = "the session bus did not answer within " +
                                std::to_string(kProbeBudget.count() / 1000) + " s";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, TRUE);
        return;
    }
    // The standard per-user bus of the freedesktop D-Bus specification, which GIO and
    // libdbus would find by themselves: written out so that every part agrees on it.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid()) {
            GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            g_setenv("DBUS_SESSION_BUS_ADDRESS",
                     ("unix:path=" + std::string(escaped.get())).c_str(), TRUE);
            return;
        }
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, TRUE);
}

Status start(Events events, const std::string& app_id, const std::string& product_name,
             const std::string& users_cache_home) {
    State& s = state();
    if (!g_dbus_is_name(app_id.c_str()) || g_dbus_is_unique_name(app_id.c_str())) {
        return make_error("not a bus name: " + app_id);
    }
    if (s.started) return make_error("the desktop services are already started");
    s.events = std::move(events);
    s.app_id = app_id;
    s.product_name = product_name;
    s.users_cache_home = users_cache_home;
    s.started = true;

    if (no_session_bus_address()) {
        if (s.session_error.empty())
            s.session_error =
                "DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus is no socket";
        return {};
    }
    // The bus daemon answers later, like any peer: the window does not wait for it.
    s.connecting = true;
    s.connect_cancel = GObjectPtr<GCancellable>(g_cancellable_new());
    s.connect_deadline = g_timeout_add(kConnectDeadlineMs, on_connect_deadline, nullptr);
    g_bus_get(G_BUS_TYPE_SESSION, s.connect_cancel.get(), on_session_bus, nullptr);
    return {};
}

}  // namespace corvala::gtk::desktop
