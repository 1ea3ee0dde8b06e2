// Desktop notifications through org.freedesktop.Notifications.
//
// Each notification names the application (its icon in the theme and its desktop entry, so
// the server shows the client's own icon) and offers the "default" action: a click on it
// brings the window forward. The server reports the click with ActionInvoked, preceded where
// it can by ActivationToken with the xdg-activation token the window is presented with.
#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The notifications whose clicks are still awaited: the newest ones; a server closes the
// others long before this many are shown.
constexpr std::size_t kRemembered = 64;

struct Awaited {
    guint32 id = 0;
    std::function<void(std::string token)> on_default;
};

struct Shown {
    GObjectPtr<GDBusConnection> bus;  // the one the signals are watched on
    std::deque<Awaited> awaited;
    guint32 token_for = 0;  // the notification the pending token came with
    std::string token;
};

Shown& shown() {
    static Shown s;
    return s;
}

const Awaited* awaited(guint32 id) {
    const auto& all = shown().awaited;
    auto it = std::find_if(all.begin(), all.end(), [id](const Awaited& a) { return a.id == id; });
    return id != 0 && it != all.end() ? &*it : nullptr;
}

void forget(guint32 id) {
    std::erase_if(shown().awaited, [id](const Awaited& a) { return a.id == id; });
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* params, gpointer) {
    guarded("notification signal", [&] {
        Shown& s = shown();
        const std::string name = signal;
        if (!g_variant_is_of_type(params, name == "NotificationClosed" ? G_VARIANT_TYPE("(uu)")
                                                                       : G_VARIANT_TYPE("(us)")))
            return;
        guint32 id = 0;
        g_variant_get_child(params, 0, "u", &id);
        const Awaited* ours = awaited(id);
        if (!ours) return;
        if (name == "NotificationClosed") return forget(id);
        const gchar* text = nullptr;
        g_variant_get_child(params, 1, "&s", &text);
        if (name == "ActivationToken") {
            s.token_for = id;
            s.token = text;
            return;
        }
        if (std::string(text) != "default") return;  // the only action offered
        std::string token = s.token_for == id ? std::exchange(s.token, "") : std::string();
        const auto on_default = ours->on_default;  // it may show another notification
        if (on_default) on_default(std::move(token));
    });
}

void watch_server(GDBusConnection* bus) {
    Shown& s = shown();
    if (s.bus.get() == bus) return;
    s.bus = retain(bus);
    for (const char* signal : {"ActionInvoked", "ActivationToken", "NotificationClosed"}) {
        g_dbus_connection_signal_subscribe(bus, kServer, kServer, signal, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, nullptr,
                                           nullptr);
    }
}

void remember(guint32 id, std::function<void(std::string token)> on_default) {
    auto& all = shown().awaited;
    all.push_back(Awaited{id, std::move(on_default)});
    while (all.size() > kRemembered)
        all.pop_front();
}

}  // namespace

namespace detail {

namespace {
struct Pending {
    std::function<void(std::string token)> on_default;
    std::function<void(Result<guint32> id)> sent;
};
}  // namespace

void send_notification(GDBusConnection* bus, const Notification& n,
                       const std::vector<std::string>& actions,
                       std::function<void(std::string token)> on_default,
                       std::function<void(Result<guint32> id)> sent) {
    // Subscribed before the notification goes out: a click cannot come before it.
    watch_server(bus);
    const std::string& icon = n.icon.empty() ? state().app_id : n.icon;
    std::vector<const gchar*> pairs;
    for (const auto& a : actions)
        pairs.push_back(a.c_str());
    pairs.push_back(nullptr);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(state().app_id.c_str()));
    g_dbus_connection_call(
        bus, kServer, kPath, kServer, "Notify",
        g_variant_new("(susss^asa{sv}i)", state().product_name.c_str(), 0u, icon.c_str(),
                      n.title.c_str(), n.body.c_str(), pairs.data(), &hints, -1),
        // Nothing waits for the answer: a server that never answers holds nothing for longer
        // than this; the id it gives is how its click is recognised.
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> done(static_cast<Pending*>(data));
            guarded("notification shown", [&] {
                GErrorHolder error;
                GVariantPtr reply = take_variant(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) {
                    if (done->sent)
                        done->sent(make_error("no notification server: " + error.message()));
                    return;
                }
                guint32 id = 0;
                g_variant_get(reply.get(), "(u)", &id);
                remember(id, std::move(done->on_default));
                if (done->sent) done->sent(id);
            });
        },
        new Pending{std::move(on_default), std::move(sent)});
}

}  // namespace detail

void notify(const Notification& n, std::function<void(Status)> done) {
    auto bus = session_bus();
    if (!bus) {
        if (done) done(bus.error());
        return;
    }
    // A click brings the window forward, presented with the token the server sent.
    auto activate = [](std::string token) {
        const Events& events = state().events;
        if (!token.empty() && events.activation_token)
            events.activation_token(ActivationToken{"", std::move(token)});
        if (events.activate) events.activate();
    };
    send_notification(*bus, n, {"default", "Open"}, activate,
                      [done = std::move(done)](Result<guint32> id) {
                          if (!done) return;
                          if (!id) return done(id.error());
                          done({});
                      });
}

}  // namespace corvala::gtk::desktop
