// Page menus as the backend shows them.
//
// Menus live in the resource table; the backend sees them only when a menu is shown. A menu
// shown as a window's menu bar or in a page's tray icon is rebuilt from the table after every
// change of an item in it, so text, enabled and checked state, accelerators, icons and
// structure stay current. A context menu is built when it pops up.
#pragma once

#include <optional>
#include <string>

#include "shell/commands/resources.h"

namespace corvala::commands {

// The backend form of a whole menu: its root handle, every node below it already released
// to the root's keeping.
Result<MenuHandle> build_menu(App& app, ResourceId rid);

// A backend menu holding the items of the menu or submenu `rid`, for a context menu.
Result<MenuHandle> build_popup(App& app, ResourceId rid);

// Shows the menu `rid` as the menu bar of `window`, replacing the last one.
Status install_window_menu(App& app, const std::string& window, ResourceId rid);

// Shows the menu `menu_rid` in the page tray `tray_rid` (or no menu), replacing the last one.
Status install_tray_menu(App& app, ResourceId tray_rid, std::optional<ResourceId> menu_rid);

// Rebuilds every window menu bar and page tray menu that shows `changed`. Failures leave the
// old menu in place.
void refresh_shown_menus(App& app, ResourceId changed);

}  // namespace corvala::commands
