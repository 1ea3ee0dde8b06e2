// Page-created resources (images, menus and menu items, tray icons), kept as managed state.
// Each resource belongs to the page (one document of one web view) that created it: only that
// page may use it or close it, the events of its menu items and tray icons go back to it, and
// it is released when the page goes (a navigation, a reload, the end of the web process).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/json.h"
#include "shell/result.h"
#include "shell/types.h"

namespace corvala::commands {

using ResourceId = std::uint64_t;

// At most this many live resources per page.
inline constexpr std::size_t kMaxResourcesPerPage = 4096;
// At most this many bytes of image pixels per page: 64 images of the largest size (1024 x
// 1024 RGBA), far more than the menu and tray icons page images are for.
inline constexpr std::uint64_t kMaxImageBytesPerPage = 256ull * 1024 * 1024;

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
    PageRef page;  // the page that made it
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
// The resource a backend identifier names, for identifiers made by the function above.
std::optional<ResourceId> item_of_native(std::string_view id);

// Keeps the table as managed state and releases what a page made when the page goes.
void manage_resources(App& app);
ResourceTable& resource_table(App& app);

// Adds a resource of the calling page, within the page's limits.
Result<ResourceId> add_resource(App& app, const Invoke& invoke,
                                std::variant<Image, MenuRecord, TrayRecord> value);

// A resource of the calling page. Another page's resource is reported exactly like a
// missing one.
Result<Resource*> owned_resource(App& app, const Invoke& invoke, ResourceId rid);

// The same, holding a T (`what` names T in the error: "an image").
template <class T>
Result<T*> owned(App& app, const Invoke& invoke, ResourceId rid, std::string_view what) {
    auto resource = owned_resource(app, invoke, rid);
    if (!resource) return resource.error();
    T* value = std::get_if<T>(&(*resource)->value);
    if (!value)
        return make_error("resource " + std::to_string(rid) + " is not " + std::string(what));
    return value;
}

// The same, addressed by the unsigned argument `name`.
template <class T>
Result<T*> owned_arg(App& app, const Invoke& invoke, std::string_view name, std::string_view what) {
    auto rid = unsigned_arg(invoke, name);
    if (!rid) return rid.error();
    return owned<T>(app, invoke, *rid, what);
}

// The resource id of one entry of an "items" list: a number, or [rid, kind] as the page API
// writes item references.
Result<ResourceId> item_ref(const Invoke& invoke, const Json& value, std::string_view name);

// Takes one resource out of the table; a tray icon leaves the desktop. A menu bar or tray
// showing a released menu keeps it as it is; it is no longer rebuilt.
void release_resource(App& app, ResourceId rid);

// An event of a menu item or tray icon, sent to the page that made it: to its page-side
// handler when it gave one, else as the app event `event` to its window.
void deliver_to_page(App& app, const Resource& resource, std::optional<std::uint64_t> handler,
                     std::string_view event, const Json& payload);

}  // namespace corvala::commands
