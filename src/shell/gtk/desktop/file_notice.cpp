// Notifications about files the client wrote (downloads), whose action shows the file.
#include <gio/gio.h>

#include <deque>
#include <string>
#include <utility>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

// The notifications whose action may still come, newest last; a long run keeps the latest.
constexpr std::size_t kRemembered = 32;

struct FileNotices {
    GObjectPtr<GDBusConnection> bus;  // where the signals are watched
    guint invoked_watch = 0;
    guint closed_watch = 0;
    std::deque<std::pair<guint32, std::string>> shown;  // notification id, file
};

FileNotices& notices() {
    static FileNotices n;
    return n;
}

void forget(guint32 id) {
    std::erase_if(notices().shown, [id](const auto& entry) { return entry.first == id; });
}

void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer) {
    guarded("notification action", [&] {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &id, &action);
        if (std::string(action) != "default") return;
        for (const auto& [shown, path] : notices().shown) {
            if (shown != id) continue;
            if (auto status = reveal_item_in_dir(path); !status)
                g_printerr("corvala: cannot show %s: %s\n", path.c_str(),
                           status.error().description().c_str());
            return;
        }
    });
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer) {
    guarded("notification closed", [&] {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0;
        g_variant_get(params, "(uu)", &id, nullptr);
        forget(id);
    });
}

void watch_signals(GDBusConnection* bus) {
    FileNotices& n = notices();
    if (n.bus.get() == bus) return;
    n.bus = GObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(bus)));
    n.invoked_watch = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "ActionInvoked",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action, nullptr,
        nullptr);
    n.closed_watch = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "NotificationClosed",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, nullptr,
        nullptr);
}

}  // namespace

void notify_file(const std::string& title, const std::string& body, const std::string& path) {
    auto bus = session_bus();
    if (!bus) return;
    // Subscribed before the notification goes out: an action cannot come before it.
    watch_signals(*bus);
    Notification n;
    n.title = title;
    n.body = body;
    n.icon = "folder-download";
    // One action, the default one: servers that draw it as a button (xfce4-notifyd) show one
    // "Show in Folder", the others take a click on the notification.
    send_notification(*bus, n, {"default", "Show in Folder"}, [path](Result<guint32> id) {
        if (!id) {
            g_printerr("corvala: %s\n", id.error().description().c_str());
            return;
        }
        auto& shown = notices().shown;
        shown.emplace_back(*id, path);
        while (shown.size() > kRemembered)
            shown.pop_front();
    });
}

}  // namespace corvala::gtk::desktop
