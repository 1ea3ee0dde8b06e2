// Tray icons as StatusNotifierItems (org.kde.StatusNotifierItem), registered with
// org.kde.StatusNotifierWatcher; each one's menu is exported beside it (tray_menu.cpp).
//
// Every icon lives on a bus connection of its own, owning its own name, so that each one
// has the usual object paths /StatusNotifierItem and /MenuBar: hosts look an item up by its
// name at those paths. Removing an icon releases its name and closes its connection.
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/desktop/internal.h"
#include "shell/gtk/desktop/tray_menu.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kTrayXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
</node>)xml";

const NodeInfoRef& tray_info() {
    static const NodeInfoRef info(kTrayXml);
    return info;
}

// An icon removed or replaced before the desktop answered still answers its creator, from
// the main loop: the removal may be running inside a call that uses the table of icons.
void report_removed(std::function<void(Status)> ready) {
    using Ready = std::function<void(Status)>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded("tray removed", [&] {
                (*static_cast<Ready*>(data))(
                    make_error("the tray icon was removed before the desktop took it"));
            });
            return G_SOURCE_REMOVE;
        },
        new Ready(std::move(ready)), [](gpointer data) { delete static_cast<Ready*>(data); });
}

// How long the desktop has to take a new icon (connect, own the name, register with the
// watcher) before its creation is reported as failed; each bus call has its own shorter
// time-out, so this only bounds the connection to the bus.
constexpr guint kReadyDeadlineMs = 3000;
constexpr gint kCallTimeoutMs = 2000;

struct Tray {
    TrayIconDesc desc;
    TrayMenu menu;
    std::string bus_name;
    unsigned serial = 0;              // finds the icon again from an asynchronous answer
    GObjectPtr<GDBusConnection> bus;  // this icon's own connection, once it is made
    guint item_id = 0, menu_id = 0, watch_id = 0, deadline_id = 0;
    bool registering = false;  // a RegisterStatusNotifierItem is on its way
    bool registered = false;
    bool visible = true;
    std::function<void(Status)> ready;  // the creation's outcome, reported once

    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray() {
        if (ready) report_removed(std::move(ready));
        if (deadline_id) g_source_remove(deadline_id);
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (item_id) g_dbus_connection_unregister_object(bus.get(), item_id);
        if (menu_id) g_dbus_connection_unregister_object(bus.get(), menu_id);
        // The bus drops the connection's name as the connection ends; nothing waits here.
        if (bus) g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    }
};

// The icons that exist, by their id.
std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
    static std::map<std::string, std::unique_ptr<Tray>, std::less<>> all;
    return all;
}

Result<Tray*> find_tray(std::string_view id) {
    auto it = trays().find(id);
    if (it == trays().end()) return make_error("no tray icon " + std::string(id));
    return it->second.get();
}

// The icon an asynchronous answer belongs to, or null when it has gone (or been replaced).
Tray* tray_of(gpointer serial) {
    for (auto& [id, tray] : trays())
        if (tray->serial == GPOINTER_TO_UINT(serial)) return tray.get();
    return nullptr;
}

// Tells the creator how the creation ended, once; later changes are not reported.
void report_ready(Tray& tray, Status outcome) {
    if (tray.deadline_id) g_source_remove(tray.deadline_id);
    tray.deadline_id = 0;
    auto ready = std::exchange(tray.ready, nullptr);
    if (ready) guarded("tray ready", [&] { ready(std::move(outcome)); });
}

// ---- StatusNotifierItem --------------------------------------------------------------

struct ApplicationIcon {
    Image own;
    std::string theme_name;
    std::vector<Image> sizes;
};

ApplicationIcon& application_icon() {
    static ApplicationIcon icon;
    return icon;
}

bool is_application_icon(const Image& icon) {
    const Image& own = application_icon().own;
    return own.width > 0 && icon.width == own.width && icon.height == own.height &&
           icon.rgba == own.rgba;
}

void add_pixmap(GVariantBuilder& list, const Image& icon) {
    if (icon.width > 0 && icon.height > 0 && rgba_matches(icon)) {
        // Straight RGBA to ARGB32 in network byte order: A, R, G, B per pixel.
        std::vector<guint8> argb(icon.rgba.size());
        for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
            argb[i] = icon.rgba[i + 3];
            argb[i + 1] = icon.rgba[i];
            argb[i + 2] = icon.rgba[i + 1];
            argb[i + 3] = icon.rgba[i + 2];
        }
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width),
                              static_cast<gint32>(icon.height), bytes);
    }
}

// The application's own picture in every size it ships; any other as it is.
GVariant* pixmaps(const Image& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const bool own = is_application_icon(icon) && !application_icon().sizes.empty();
    if (own) {
        for (const Image& size : application_icon().sizes)
            add_pixmap(list, size);
    } else {
        add_pixmap(list, icon);
    }
    return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* item_property(const Tray& tray, const std::string& name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray.desc.id.c_str());
    if (name == "Title") {
        return g_variant_new_string(tray.desc.title.empty() ? state().product_name.c_str()
                                                            : tray.desc.title.c_str());
    }
    if (name == "Status") return g_variant_new_string(tray.visible ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(tray.desc.icon);
    if (name == "IconName") {
        const bool own = is_application_icon(tray.desc.icon);
        return g_variant_new_string(own ? application_icon().theme_name.c_str() : "");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray.desc.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") {
        return g_variant_new_boolean(tray.desc.show_menu_on_left_click && !tray.menu.nodes.empty());
    }
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    return nullptr;
}

void emit_menu_events(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        if (!id.empty() && state().events.menu_event)
            guarded("tray menu event", [&] { state().events.menu_event(id); });
    }
}

// What one item call asks of the application, reported after the answer.
struct ItemCall {
    std::optional<TrayEvent> click;
    // The host's xdg-activation token for the window the click brings forward (a Wayland
    // host sends it just before Activate; the compositor lets only a window presented with
    // it take the focus).
    std::optional<std::string> activation_token;
};

// Answers one item call; the answer comes last.
ItemCall on_item_call(const Tray& tray, const std::string& method, GVariant* params,
                      GDBusMethodInvocation* invocation) {
    ItemCall call;
    // ContextMenu: the host shows the exported menu; Scroll: nothing.
    if (method == "Activate" || method == "SecondaryActivate") {
        call.click = TrayEvent{TrayEvent::Kind::Click,
                               method == "Activate" ? MouseButton::Left : MouseButton::Middle,
                               ButtonState::Up, tray.desc.id};
    } else if (method == "ProvideXdgActivationToken") {
        const gchar* token = nullptr;
        g_variant_get(params, "(&s)", &token);
        if (token && *token) call.activation_token = token;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return call;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
             gpointer data) {
    std::vector<std::string> clicked;
    ItemCall item;
    guarded("tray call", [&] {
        const Tray* tray = static_cast<const Tray*>(data);
        if (std::string(interface) == "com.canonical.dbusmenu") {
            clicked = on_menu_call(tray->menu, method, params, invocation);
        } else {
            item = on_item_call(*tray, method, params, invocation);
        }
        invocation = nullptr;
    });
    if (invocation) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "internal error");
        return;
    }
    // Reported after the answer, without touching the tray again: a handler may replace or
    // remove it, or end the loop.
    if (item.activation_token && state().events.activation_token) {
        guarded("tray activation token", [&] {
            state().events.activation_token(ActivationToken{"", *item.activation_token});
        });
    }
    emit_menu_events(clicked);
    if (item.click && state().events.tray_event)
        guarded("tray event", [&] { state().events.tray_event(*item.click); });
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError** error, gpointer data) {
    GVariant* value = nullptr;
    guarded("tray property", [&] {
        const Tray* tray = static_cast<const Tray*>(data);
        std::string prop = name;
        if (std::string(interface) == "com.canonical.dbusmenu") {
            value = menu_property(prop);
        } else {
            value = item_property(*tray, prop);
        }
    });
    if (!value) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s",
                    name);
    }
    return value;
}

const GDBusInterfaceVTable kVtable = {on_call, on_get_property, nullptr, {}};

// What a failed RegisterStatusNotifierItem means for the user.
Error watcher_error(const GError* error) {
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return make_error("no StatusNotifierWatcher on the session bus");
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return make_error("the StatusNotifierWatcher did not answer within " +
                          std::to_string(kCallTimeoutMs / 1000) + " s");
    }
    return make_error("the StatusNotifierWatcher refused the item: " +
                      std::string(error ? error->message : "unknown error"));
}

void on_registered(GObject* source, GAsyncResult* result, gpointer serial) {
    guarded("tray registration", [&] {
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        Tray* tray = tray_of(serial);
        if (!tray) return;
        tray->registering = false;
        tray->registered = static_cast<bool>(reply);
        report_ready(*tray, reply ? Status{} : Status{watcher_error(error.get())});
    });
}

// Announces the item to the watcher; the answer comes to on_registered.
void register_with_watcher(Tray& tray) {
    if (tray.registering || tray.registered) return;
    tray.registering = true;
    g_dbus_connection_call(tray.bus.get(), kWatcherName, "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray.bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_registered,
                           GUINT_TO_POINTER(tray.serial));
}

// A watcher there (at the start, or a restarted host): register with it. None: the item
// stays exported and registers when one appears.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer serial) {
    guarded("tray watcher appeared", [&] {
        if (Tray* tray = tray_of(serial)) register_with_watcher(*tray);
    });
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer serial) {
    guarded("tray watcher vanished", [&] {
        Tray* tray = tray_of(serial);
        if (!tray) return;
        tray->registered = false;
        report_ready(*tray, make_error("no StatusNotifierWatcher on the session bus"));
    });
}

void on_name_owned(GObject* source, GAsyncResult* result, gpointer serial) {
    guarded("tray bus name", [&] {
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        Tray* tray = tray_of(serial);
        if (!tray) return;
        guint32 answer = 0;
        if (reply) g_variant_get(reply.get(), "(u)", &answer);
        constexpr guint32 kPrimaryOwner = 1;
        if (answer != kPrimaryOwner) {
            report_ready(*tray, make_error("cannot own the bus name " + tray->bus_name + ": " +
                                           (reply ? "owned by another process" : error.message())));
            return;
        }
        tray->watch_id = g_bus_watch_name_on_connection(
            tray->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
            on_watcher_vanished, GUINT_TO_POINTER(tray->serial), nullptr);
    });
}

// The icon's own connection is there: export the item and its menu, then own the name.
void on_connected(GObject*, GAsyncResult* result, gpointer serial) {
    guarded("tray connection", [&] {
        GErrorHolder error;
        GObjectPtr<GDBusConnection> bus(
            g_dbus_connection_new_for_address_finish(result, error.out()));
        Tray* tray = tray_of(serial);
        if (!tray) {
            if (bus) g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
            return;
        }
        if (!bus) {
            report_ready(*tray, make_error("no session bus: " + error.message()));
            return;
        }
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        tray->bus = std::move(bus);
        tray->item_id = g_dbus_connection_register_object(
            tray->bus.get(), kItemPath, tray_info().interface("org.kde.StatusNotifierItem"),
            &kVtable, tray, nullptr, error.out());
        if (!tray->item_id) {
            report_ready(*tray, make_error("cannot export the tray item: " + error.message()));
            return;
        }
        tray->menu_id = g_dbus_connection_register_object(
            tray->bus.get(), kMenuPath, menu_interface(), &kVtable, tray, nullptr, error.out());
        if (!tray->menu_id) {
            report_ready(*tray, make_error("cannot export the tray menu: " + error.message()));
            return;
        }
        constexpr guint32 kDoNotQueue = 4;
        g_dbus_connection_call(tray->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "RequestName",
                               g_variant_new("(su)", tray->bus_name.c_str(), kDoNotQueue),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                               nullptr, on_name_owned, GUINT_TO_POINTER(tray->serial));
    });
}

gboolean on_ready_deadline(gpointer serial) {
    guarded("tray deadline", [&] {
        Tray* tray = tray_of(serial);
        if (!tray) return;
        tray->deadline_id = 0;  // this source ends with the return
        report_ready(*tray, make_error("the session bus did not take the tray item within " +
                                       std::to_string(kReadyDeadlineMs / 1000) + " s"));
    });
    return G_SOURCE_REMOVE;
}

// Change signals of an icon whose connection is not made yet go nowhere: the host reads the
// current values when the item registers.
void emit_signal(const Tray& tray, const char* path, const char* interface, const char* name,
                 GVariant* params) {
    if (!tray.bus) {
        take_variant(params);  // dropped
        return;
    }
    g_dbus_connection_emit_signal(tray.bus.get(), nullptr, path, interface, name, params, nullptr);
}

void emit_item_signal(const Tray& tray, const char* name, GVariant* params = nullptr) {
    emit_signal(tray, kItemPath, "org.kde.StatusNotifierItem", name, params);
}

}  // namespace

void set_application_icon(const Image& own, std::string theme_name, std::vector<Image> sizes) {
    application_icon() = ApplicationIcon{own, std::move(theme_name), std::move(sizes)};
}

Status tray_create(const TrayIconDesc& desc, std::vector<TrayMenuItem> menu,
                   std::function<void(Status)> ready) {
    // The icon has a connection of its own: the shared one need not be there yet.
    if (auto bus = session_bus(); !bus && !session_connecting()) return bus.error();
    if (!rgba_matches(desc.icon)) {
        return make_error("the tray icon's pixel data does not match its size");
    }
    GErrorHolder error;
    // The address as the environment gives it (settled at start): read, not asked for.
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return make_error("no session bus: " + error.message());
    static unsigned counter = 0;
    trays().erase(desc.id);  // a new icon replaces the one with its id

    auto tray = std::make_unique<Tray>();
    tray->desc = desc;
    set_menu(tray->menu, std::move(menu));
    tray->serial = ++counter;
    tray->bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    tray->ready = std::move(ready);
    tray->deadline_id =
        g_timeout_add(kReadyDeadlineMs, on_ready_deadline, GUINT_TO_POINTER(tray->serial));
    // Everything from here on answers later, on this thread: the connection, the name, the
    // watcher. Nothing waits for a peer.
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_connected, GUINT_TO_POINTER(tray->serial));
    trays()[desc.id] = std::move(tray);
    return {};
}

Status tray_set_menu(std::string_view id, std::vector<TrayMenuItem> menu) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    set_menu((*tray)->menu, std::move(menu));
    ++(*tray)->menu.revision;
    emit_signal(**tray, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                g_variant_new("(ui)", (*tray)->menu.revision, 0));
    return {};
}

Status tray_set_icon(std::string_view id, const Image& icon) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    if (!rgba_matches(icon))
        return make_error("the tray icon's pixel data does not match its size");
    (*tray)->desc.icon = icon;
    emit_item_signal(**tray, "NewIcon");
    return {};
}

Status tray_set_tooltip(std::string_view id, std::string_view tooltip) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    (*tray)->desc.tooltip = std::string(tooltip);
    emit_item_signal(**tray, "NewToolTip");
    return {};
}

Status tray_set_title(std::string_view id, std::string_view title) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    (*tray)->desc.title = std::string(title);
    emit_item_signal(**tray, "NewTitle");
    return {};
}

Status tray_set_visible(std::string_view id, bool visible) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    (*tray)->visible = visible;
    emit_item_signal(**tray, "NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
    return {};
}

Status tray_set_show_menu_on_left_click(std::string_view id, bool on) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    // The item has no signal for ItemIsMenu: hosts read it when they next read the item.
    (*tray)->desc.show_menu_on_left_click = on;
    return {};
}

Result<bool> tray_shown(std::string_view id) {
    auto tray = find_tray(id);
    if (!tray) return tray.error();
    return (*tray)->registered && (*tray)->visible;
}

Status tray_remove(std::string_view id) {
    auto it = trays().find(id);
    if (it == trays().end()) return make_error("no tray icon " + std::string(id));
    trays().erase(it);
    return {};
}

}  // namespace corvala::gtk::desktop
