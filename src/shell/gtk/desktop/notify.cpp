// Desktop notifications through org.freedesktop.Notifications.
#include <gio/gio.h>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {

using namespace detail;

Status notify(const Notification& n) {
    auto bus = session_bus();
    if (!bus) return bus.error();
    g_dbus_connection_call(
        *bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss@as@a{sv}i)", state().product_name.c_str(), 0u, n.icon.c_str(),
                      n.title.c_str(), n.body.c_str(), g_variant_new_strv(nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
        // Sent and forgotten: a server that never answers holds nothing for longer than this.
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
    return {};
}

}  // namespace corvala::gtk::desktop
