// The menu of a tray icon, exported as com.canonical.dbusmenu at the icon's /MenuBar
// (tray_menu.cpp); the icon itself is tray.cpp's.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/gtk/desktop/desktop.h"

namespace corvala::gtk::desktop::detail {

// One entry of the exported menu; id 0 is the root, the others are 1..n in menu order.
struct MenuEntry {
    const TrayMenuItem* node = nullptr;  // null for the root
    std::vector<int> children;
    std::vector<guint8> icon_png;  // the node's icon as PNG, for "icon-data"
};

// A tray icon's menu: its nodes, their entries, and the revision of the layout.
struct TrayMenu {
    std::vector<TrayMenuItem> nodes;
    std::vector<MenuEntry> items;
    guint32 revision = 1;
};

// Takes `nodes` as the menu's; moving the revision on is the caller's part.
void set_menu(TrayMenu& menu, std::vector<TrayMenuItem> nodes);

// The com.canonical.dbusmenu interface, as the icon's connection exports it.
GDBusInterfaceInfo* menu_interface();

// Answers one menu call and returns the identifiers of the clicked items to report. The
// answer is always its last step, so nothing after it can fail.
std::vector<std::string> on_menu_call(const TrayMenu& menu, const std::string& method,
                                      GVariant* params, GDBusMethodInvocation* invocation);

// A property of the menu object (Version, TextDirection, Status, IconThemePath); null for
// any other.
GVariant* menu_property(const std::string& name);

}  // namespace corvala::gtk::desktop::detail
