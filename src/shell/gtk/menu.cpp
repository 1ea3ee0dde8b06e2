// Menus: the backend's node store, the window menu bar built from it (with accelerators on
// the window's accel group), context menus over a window, and the tray's form of a menu.
#include <algorithm>
#include <string>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/backend_impl.h"
#include "shell/gtk/pixbuf.h"

namespace corvala::gtk {
namespace {

// What an activated menu item needs to know; freed with the item's signal handler.
struct ItemAction {
    GtkBackend* backend;
    std::string window_label;
    std::string id;
    std::optional<PredefinedItem> predefined;
};

void free_item_action(gpointer data, GClosure*) {
    delete static_cast<ItemAction*>(data);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    guarded("menu item", [&] {
        const auto& action = *static_cast<ItemAction*>(data);
        if (action.predefined) {
            action.backend->run_predefined(*action.predefined, action.window_label);
        } else if (action.backend->host) {
            action.backend->host->on_menu_event(action.id);
        }
    });
}

// The platform's usual shortcut of a standard item, shown beside it. The web view handles
// these keys itself, so the page still sees them; they are not bound a second time.
std::optional<std::pair<guint, GdkModifierType>> shown_shortcut(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::Undo:
            return std::pair{guint(GDK_KEY_z), GDK_CONTROL_MASK};
        case PredefinedItem::Redo:
            return std::pair{guint(GDK_KEY_z), GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
        case PredefinedItem::Cut:
            return std::pair{guint(GDK_KEY_x), GDK_CONTROL_MASK};
        case PredefinedItem::Copy:
            return std::pair{guint(GDK_KEY_c), GDK_CONTROL_MASK};
        case PredefinedItem::Paste:
            return std::pair{guint(GDK_KEY_v), GDK_CONTROL_MASK};
        case PredefinedItem::SelectAll:
            return std::pair{guint(GDK_KEY_a), GDK_CONTROL_MASK};
        default:
            return std::nullopt;
    }
}

// Where a menu is built: the window its items act on, and the accel group its item shortcuts
// are bound on. Without a group (a context menu) shortcuts are only shown beside the items.
struct Build {
    GtkBackend& backend;
    Window& window;
    GtkAccelGroup* bind = nullptr;
};

void connect_action(GtkWidget* item, const Build& build, const MenuModelNode& node) {
    auto* action = new ItemAction{&build.backend, build.window.label, node.id, std::nullopt};
    if (node.kind == MenuModelNode::Kind::Predefined) action->predefined = node.predefined;
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), action, free_item_action,
                          GConnectFlags(0));
}

// Menu pictures are drawn at this logical size.
constexpr int kMenuIconSize = 16;

// An item whose child is a box of the icon and the label; `label` receives the label.
GtkWidget* new_icon_item(const MenuModelNode& node, GtkWidget** label) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_of(*node.icon);
    if (pixbuf) {
        const int width = gdk_pixbuf_get_width(pixbuf.get());
        const int height = gdk_pixbuf_get_height(pixbuf.get());
        const int longest = std::max(width, height);
        if (longest != kMenuIconSize)
            pixbuf = adopt(gdk_pixbuf_scale_simple(
                pixbuf.get(), std::max(1, width * kMenuIconSize / longest),
                std::max(1, height * kMenuIconSize / longest), GDK_INTERP_BILINEAR));
    }
    if (pixbuf)
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
    *label = gtk_accel_label_new("");
    gtk_label_set_text_with_mnemonic(GTK_LABEL(*label), to_mnemonic(node.label).c_str());
    gtk_label_set_xalign(GTK_LABEL(*label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(*label), item);
    gtk_box_pack_start(GTK_BOX(box), *label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

GtkWidget* new_plain_item(const Build& build, const MenuModelNode& node) {
    GtkWidget* item = nullptr;
    GtkWidget* label = nullptr;
    if (node.checked) {
        item = gtk_check_menu_item_new_with_mnemonic(to_mnemonic(node.label).c_str());
        // Set before the action is connected: setting the mark activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *node.checked);
    } else if (node.icon) {
        item = new_icon_item(node, &label);
    } else {
        item = gtk_menu_item_new_with_mnemonic(to_mnemonic(node.label).c_str());
    }
    if (!label) label = gtk_bin_get_child(GTK_BIN(item));
    gtk_widget_set_sensitive(item, node.enabled);
    connect_action(item, build, node);
    if (!node.accelerator) return item;
    // A text that cannot be parsed leaves the item without a shortcut.
    auto accel = parse_accelerator(*node.accelerator);
    if (!accel) return item;
    if (!build.bind) {
        if (GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel->key, accel->modifiers);
        return item;
    }
    gtk_widget_add_accelerator(item, "activate", build.bind, accel->key, accel->modifiers,
                               GTK_ACCEL_VISIBLE);
    for (guint extra : accel->extra_keys)
        gtk_widget_add_accelerator(item, "activate", build.bind, extra, accel->modifiers,
                                   GtkAccelFlags(0));
    return item;
}

GtkWidget* build_item(const Build& build, const MenuModelNode& node);

GtkWidget* build_submenu(const Build& build, const MenuModelNode& node) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(to_mnemonic(node.label).c_str());
    gtk_widget_set_sensitive(item, node.enabled);
    GtkWidget* menu = gtk_menu_new();
    if (build.bind) gtk_menu_set_accel_group(GTK_MENU(menu), build.bind);
    for (const auto& child : node.children)
        if (GtkWidget* widget = build_item(build, *child))
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return item;
}

GtkWidget* build_item(const Build& build, const MenuModelNode& node) {
    switch (node.kind) {
        case MenuModelNode::Kind::Menu:
            return nullptr;
        case MenuModelNode::Kind::Submenu:
            return build_submenu(build, node);
        case MenuModelNode::Kind::Item:
            return new_plain_item(build, node);
        case MenuModelNode::Kind::Predefined: {
            if (node.predefined == PredefinedItem::Separator) return gtk_separator_menu_item_new();
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(
                to_mnemonic(predefined_label(node.predefined)).c_str());
            if (auto shortcut = shown_shortcut(node.predefined))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))),
                                          shortcut->first, shortcut->second);
            connect_action(item, build, node);
            return item;
        }
    }
    return nullptr;
}

// A context menu goes once it is closed, after the chosen item's action has run.
void on_popup_deactivate(GtkMenuShell* shell, gpointer) {
    g_idle_add(
        [](gpointer widget) -> gboolean {
            const GObjectPtr<GtkWidget> held(GTK_WIDGET(widget));  // the reference taken below
            gtk_widget_destroy(held.get());
            return G_SOURCE_REMOVE;
        },
        g_object_ref(shell));
}

Result<std::vector<desktop::TrayMenuItem>> tray_form(const MenuStore& menus,
                                                     std::optional<MenuHandle> menu) {
    if (!menu) return std::vector<desktop::TrayMenuItem>{};
    auto node = menus.find(*menu);
    if (!node) return make_error("no menu with handle " + std::to_string(*menu));
    return tray_menu(*node);
}

}  // namespace

// ---- the window's menu bar ----------------------------------------------------------------

Status install_menu_bar(GtkBackend& backend, Window& window, const MenuModelNode& menu) {
    if (menu.kind != MenuModelNode::Kind::Menu) return make_error("only a menu can be a menu bar");
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.window, &width, &height);
    if (window.menu_bar) {
        gtk_widget_destroy(window.menu_bar);
        window.menu_bar = nullptr;
        height -= window.menu_bar_height;
        window.menu_bar_height = 0;
    }
    // A fresh accel group, so that the shortcuts of an earlier menu bar go with it.
    gtk_window_remove_accel_group(window.window, window.accel_group.get());
    window.accel_group = adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window.window, window.accel_group.get());

    GtkWidget* bar = gtk_menu_bar_new();
    const Build build{backend, window, window.accel_group.get()};
    for (const auto& child : menu.children)
        if (GtkWidget* widget = build_item(build, *child))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    window.menu_bar = bar;

    // The web view keeps its size (the one asked for, before the window first shows): the
    // window grows by the menu bar, as far as the work area lets it.
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    window.menu_bar_height = natural;
    apply_min_size(window);
    resize_fitted(window, window.fit_pending ? window.wanted_content : Extent{width, height});
    return {};
}

// ---- Backend operations -------------------------------------------------------------------

Result<MenuHandle> GtkBackend::menu_new() {
    return menus.add(MenuModelNode{});
}

Result<MenuHandle> GtkBackend::submenu_new(std::string_view title, bool enabled) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Submenu;
    node.label = title;
    node.enabled = enabled;
    return menus.add(std::move(node));
}

namespace {

// A normal item; check and icon items are the same node with one more field set.
MenuModelNode item_node(std::string_view id, std::string_view label, bool enabled,
                        const std::string* accelerator) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Item;
    node.id = id;
    node.label = label;
    node.enabled = enabled;
    if (accelerator) node.accelerator = *accelerator;
    return node;
}

}  // namespace

Result<MenuHandle> GtkBackend::item_new(std::string_view id, std::string_view label, bool enabled,
                                        const std::string* accelerator) {
    return menus.add(item_node(id, label, enabled, accelerator));
}

Result<MenuHandle> GtkBackend::predefined_new(PredefinedItem kind) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Predefined;
    node.predefined = kind;
    return menus.add(std::move(node));
}

Status GtkBackend::menu_append(MenuHandle parent, MenuHandle child) {
    return menus.append(parent, child);
}

void GtkBackend::menu_release(MenuHandle handle) {
    menus.release(handle);
}

Status GtkBackend::set_window_menu(std::string_view label, MenuHandle menu) {
    auto window = find(label);
    if (!window) return window.error();
    auto node = menus.find(menu);
    if (!node) return make_error("no menu with handle " + std::to_string(menu));
    return install_menu_bar(*this, **window, *node);
}

Result<MenuHandle> GtkBackend::check_item_new(std::string_view id, std::string_view label,
                                              bool enabled, bool checked,
                                              const std::string* accelerator) {
    MenuModelNode node = item_node(id, label, enabled, accelerator);
    node.checked = checked;
    return menus.add(std::move(node));
}

Result<MenuHandle> GtkBackend::icon_item_new(std::string_view id, std::string_view label,
                                             bool enabled, const Image* icon,
                                             const std::string* accelerator) {
    MenuModelNode node = item_node(id, label, enabled, accelerator);
    if (icon) node.icon = *icon;
    return menus.add(std::move(node));
}

Status GtkBackend::menu_popup(MenuHandle menu, std::string_view label,
                              std::optional<PhysicalPosition> at) {
    auto found = find(label);
    if (!found) return found.error();
    Window& window = **found;
    auto node = menus.find(menu);
    if (!node) return make_error("no menu with handle " + std::to_string(menu));
    if (node->kind != MenuModelNode::Kind::Menu) return make_error("only a menu can be shown");
    GtkWidget* toplevel = GTK_WIDGET(window.window);
    GdkWindow* surface = gtk_widget_get_window(toplevel);
    if (!surface || !gtk_widget_get_visible(toplevel))
        return make_error("window " + window.label + " is not shown");

    GtkWidget* popup = gtk_menu_new();
    const Build build{*this, window, nullptr};
    for (const auto& child : node->children)
        if (GtkWidget* widget = build_item(build, *child))
            gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
    gtk_widget_show_all(popup);
    gtk_menu_attach_to_widget(GTK_MENU(popup), toplevel, nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
    if (!at) {
        gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
        return {};
    }
    // Physical pixels from the web view's corner to logical ones of the toplevel's surface.
    const int scale = std::max(1, gtk_widget_get_scale_factor(toplevel));
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(window.view), toplevel, 0, 0, &view_x, &view_y);
    GdkRectangle rect{view_x + at->x / scale, view_y + at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), surface, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

Status GtkBackend::tray_create(const TrayIconDesc& desc) {
    auto items = tray_form(menus, desc.menu);
    if (!items) return items.error();
    std::function<void(Status)> ready;
    if (desc.ready_request) {
        ready = [this, request = *desc.ready_request](Status outcome) {
            if (!host) return;
            if (outcome)
                host->on_async_result(request, Json(nullptr));
            else
                host->on_async_result(request, outcome.error());
        };
    }
    return desktop::tray_create(desc, std::move(items.value()), std::move(ready));
}

Status GtkBackend::tray_set_menu(std::string_view id, std::optional<MenuHandle> menu) {
    auto items = tray_form(menus, menu);
    if (!items) return items.error();
    return desktop::tray_set_menu(id, std::move(items.value()));
}

Status GtkBackend::tray_set_icon(std::string_view id, const Image& icon) {
    return desktop::tray_set_icon(id, icon);
}

Status GtkBackend::tray_set_tooltip(std::string_view id, std::string_view tooltip) {
    return desktop::tray_set_tooltip(id, tooltip);
}

Status GtkBackend::tray_set_title(std::string_view id, std::string_view title) {
    return desktop::tray_set_title(id, title);
}

Status GtkBackend::tray_set_visible(std::string_view id, bool visible) {
    return desktop::tray_set_visible(id, visible);
}

Status GtkBackend::tray_set_show_menu_on_left_click(std::string_view id, bool on) {
    return desktop::tray_set_show_menu_on_left_click(id, on);
}

Status GtkBackend::tray_remove(std::string_view id) {
    return desktop::tray_remove(id);
}

Result<bool> GtkBackend::tray_shown(std::string_view id) {
    return desktop::tray_shown(id);
}

}  // namespace corvala::gtk
