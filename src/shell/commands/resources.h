// Page-created resources (images, menus and menu items, tray icons), kept as managed state.
// Each resource belongs to the web view that created it: only that web view may use it or
// close it, and the events of its menu items and tray icons go back to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/types.h"

namespace corvala::commands {

using ResourceId = std::uint64_t;

// At most this many live resources per web view.
inline constexpr std::size_t kMaxResourcesPerWebview = 4096;

enum class ItemKind { Menu, MenuItem, Submenu, Predefined, Check, Icon };

struct MenuRecord {
    ItemKind kind = ItemKind::Menu;
    std::string id;  // the page's identifier of the item
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
    bool checked = false;            // Check
    std::optional<ResourceId> icon;  // Icon: an image resource
    PredefinedItem predefined = PredefinedItem::Separator;
    std::vector<ResourceId> items;         // Menu and Submenu
    std::optional<std::uint64_t> handler;  // the page-side handler of its events
};

struct TrayRecord {
    std::string id;                      // the page's identifier of the icon
    std::optional<ResourceId> menu_rid;  // the menu resource it shows
    std::optional<MenuHandle> menu;      // the backend's form of that menu
    std::optional<std::uint64_t> handler;
};

struct Resource {
    std::string webview;
    std::variant<Image, MenuRecord, TrayRecord> value;
};

struct ResourceTable {
    std::map<ResourceId, Resource> entries;
    ResourceId next = 1;
    // Page menus shown as a window's menu bar: the menu resource and the backend's root node.
    struct WindowMenu {
        ResourceId menu;
        MenuHandle handle;
    };
    std::map<std::string, WindowMenu, std::less<>> window_menus;
};

// The identifiers the backend reports for page-created items and trays. They live in their
// own namespace so a page can never choose the identifier of one of the client's own menu
// items or tray icons.
std::string native_item_id(ResourceId rid);
std::string native_tray_id(ResourceId rid);

}  // namespace corvala::commands
