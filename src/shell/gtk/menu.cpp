// Menus: the backend's node store, the window menu bar built from it (with accelerators on
// the window's accel group) and the tray's form of a menu.
#include <string>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/backend_impl.h"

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

void connect_action(GtkWidget* item, GtkBackend& backend, const Window& window,
                    const MenuNode& node) {
    auto* action = new ItemAction{&backend, window.label, node.id, std::nullopt};
    if (node.kind == MenuNode::Kind::Predefined) action->predefined = node.predefined;
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), action, free_item_action,
                          GConnectFlags(0));
}

GtkWidget* build_item(GtkBackend& backend, Window& window, const MenuNode& node);

GtkWidget* build_submenu(GtkBackend& backend, Window& window, const MenuNode& node) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(to_mnemonic(node.label).c_str());
    gtk_widget_set_sensitive(item, node.enabled);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), window.accel_group.get());
    for (const auto& child : node.children)
        if (GtkWidget* widget = build_item(backend, window, *child))
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return item;
}

GtkWidget* build_item(GtkBackend& backend, Window& window, const MenuNode& node) {
    switch (node.kind) {
        case MenuNode::Kind::Menu:
            return nullptr;
        case MenuNode::Kind::Submenu:
            return build_submenu(backend, window, node);
        case MenuNode::Kind::Item: {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(to_mnemonic(node.label).c_str());
            gtk_widget_set_sensitive(item, node.enabled);
            connect_action(item, backend, window, node);
            if (node.accelerator) {
                // A text that cannot be parsed leaves the item without a shortcut.
                if (auto accel = parse_accelerator(*node.accelerator)) {
                    gtk_widget_add_accelerator(item, "activate", window.accel_group.get(),
                                               accel->key, accel->modifiers, GTK_ACCEL_VISIBLE);
                    for (guint extra : accel->extra_keys)
                        gtk_widget_add_accelerator(item, "activate", window.accel_group.get(),
                                                   extra, accel->modifiers, GtkAccelFlags(0));
                }
            }
            return item;
        }
        case MenuNode::Kind::Predefined: {
            if (node.predefined == PredefinedItem::Separator) return gtk_separator_menu_item_new();
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(
                to_mnemonic(predefined_label(node.predefined)).c_str());
            if (auto shortcut = shown_shortcut(node.predefined))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))),
                                          shortcut->first, shortcut->second);
            connect_action(item, backend, window, node);
            return item;
        }
    }
    return nullptr;
}

}  // namespace

// ---- the window's menu bar ----------------------------------------------------------------

Status install_menu_bar(GtkBackend& backend, Window& window, const MenuNode& menu) {
    if (menu.kind != MenuNode::Kind::Menu) return make_error("only a menu can be a menu bar");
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
    for (const auto& child : menu.children)
        if (GtkWidget* widget = build_item(backend, window, *child))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    window.menu_bar = bar;

    // The web view keeps its size: the window grows by the menu bar.
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    window.menu_bar_height = natural;
    GdkGeometry geometry = window.min_geometry;
    geometry.min_height += natural;
    gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_resize(window.window, width, height + natural);
    return {};
}

// ---- Backend operations -------------------------------------------------------------------

Result<MenuHandle> GtkBackend::menu_new() {
    return menus.add(MenuNode{});
}

Result<MenuHandle> GtkBackend::submenu_new(std::string_view title, bool enabled) {
    MenuNode node;
    node.kind = MenuNode::Kind::Submenu;
    node.label = title;
    node.enabled = enabled;
    return menus.add(std::move(node));
}

Result<MenuHandle> GtkBackend::item_new(std::string_view id, std::string_view label, bool enabled,
                                        const std::string* accelerator) {
    MenuNode node;
    node.kind = MenuNode::Kind::Item;
    node.id = id;
    node.label = label;
    node.enabled = enabled;
    if (accelerator) node.accelerator = *accelerator;
    return menus.add(std::move(node));
}

Result<MenuHandle> GtkBackend::predefined_new(PredefinedItem kind) {
    MenuNode node;
    node.kind = MenuNode::Kind::Predefined;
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

Status GtkBackend::tray_create(const TrayIconDesc& desc) {
    std::vector<desktop::MenuNode> items;
    if (desc.menu) {
        auto node = menus.find(*desc.menu);
        if (!node) return make_error("no menu with handle " + std::to_string(*desc.menu));
        items = tray_menu(*node);
    }
    return desktop::tray_create(desc, std::move(items));
}

}  // namespace corvala::gtk
