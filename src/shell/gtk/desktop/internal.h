// Shared pieces of the desktop services: the session-bus state set up by start() and the
// holder of the introspection data they export.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/callback_guard.h"
#include "shell/gtk/desktop/desktop.h"
#include "shell/gtk/glib_holder.h"

namespace corvala::gtk::desktop::detail {

// Owns a GDBusNodeInfo parsed from introspection XML that is part of the program.
class NodeInfoRef {
  public:
    explicit NodeInfoRef(const char* xml);
    GDBusInterfaceInfo* interface(const char* name) const {
        return g_dbus_node_info_lookup_interface(info_.get(), name);
    }

  private:
    Owned<GDBusNodeInfo, g_dbus_node_info_unref> info_;
};

// The state shared by the services: the events of the host and the session bus.
struct State {
    Events events;
    std::string app_id;
    std::string product_name;
    std::string users_cache_home;  // for the programs the default handlers start
    bool started = false;
    bool connecting = false;  // start() asked for the session bus, which has not answered yet
    GObjectPtr<GDBusConnection> session;
    GObjectPtr<GCancellable> connect_cancel;
    guint connect_deadline = 0;
    std::string session_error;  // why there is no session bus
    std::vector<std::function<void(Result<GDBusConnection*>)>> waiting;  // for the connection
};
State& state();

// The session bus, or the error "no session bus: …" (also while it is still connecting).
Result<GDBusConnection*> session_bus();
bool session_connecting();

// Runs `use` with the session bus or the error why there is none: at once when start()
// has had its answer, else when that answer comes (within 2 s).
using SessionUse = std::function<void(Result<GDBusConnection*>)>;
void with_session_bus(SessionUse use);

// The session-bus address settle_session_bus_address() sets when there is no bus: a
// transport that neither GIO nor libdbus knows, so that every attempt fails at once.
inline constexpr const char* kNoSessionBusAddress = "disabled:";
bool no_session_bus_address();

// The session connection is there: exports the application's org.freedesktop.Application
// object on it and asks for the application's name (application.cpp).
void export_application(GDBusConnection* bus);

// Text of a desktop entry's LauncherEntry URI and the desktop-file id.
std::string desktop_file_id();

// Notify with `actions` (pairs of key and label, "default" among them); `on_default` runs when
// the server reports a click on the "default" action of this notification, with the
// xdg-activation token it sent (or ""); `sent`, when given, gets the notification's id once
// the server answered, or the error when it refused or did not answer within 2 s.
void send_notification(GDBusConnection* bus, const Notification& notification,
                       const std::vector<std::string>& actions,
                       std::function<void(std::string token)> on_default,
                       std::function<void(Result<guint32> id)> sent);

// Hands one press or release of a registered shortcut to the host.
void report_shortcut(const Shortcut& shortcut, ShortcutState st);

}  // namespace corvala::gtk::desktop::detail
