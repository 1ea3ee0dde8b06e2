#include "shell/commands/shown_menus.h"

#include <utility>
#include <vector>

#include "shell/commands/menu_tree.h"
#include "shell/menu_handles.h"

namespace corvala::commands {

namespace {

// A menu shows its shared items once per place they stand: at most this many in all.
constexpr std::size_t kMaxMenuNodes = kMaxResourcesPerPage;

// Builds backend nodes for the menu `rid`; `made` keeps every handle made.
Result<MenuHandle> build_node(Backend& backend, const ResourceTable& t, ResourceId rid,
                              MenuHandles& made, int depth) {
    const MenuRecord* item = menu_record(t, rid);
    if (!item) return make_error("resource not found: " + std::to_string(rid));
    if (depth > kMaxMenuDepth) return make_error("menus are nested too deeply");
    if (made.size() >= kMaxMenuNodes)
        return make_error("the menu shows too many items (more than " +
                          std::to_string(kMaxMenuNodes) + ")");
    Result<MenuHandle> node = make_error("");
    switch (item->kind) {
        case ItemKind::Menu:
            node = backend.menu_new();
            break;
        case ItemKind::Submenu:
            node = backend.submenu_new(item->text, item->enabled);
            break;
        case ItemKind::MenuItem:
            node = backend.item_new(native_item_id(rid), item->text, item->enabled,
                                    item->accelerator ? &*item->accelerator : nullptr);
            break;
        case ItemKind::Check:
            node = backend.check_item_new(native_item_id(rid), item->text, item->enabled,
                                          item->checked,
                                          item->accelerator ? &*item->accelerator : nullptr);
            break;
        case ItemKind::Icon: {
            // An image closed since it was set leaves the item without a picture.
            const Image* icon = nullptr;
            if (item->icon) {
                if (auto it = t.entries.find(*item->icon); it != t.entries.end())
                    icon = std::get_if<Image>(&it->second.value);
            }
            node = backend.icon_item_new(native_item_id(rid), item->text, item->enabled, icon,
                                         item->accelerator ? &*item->accelerator : nullptr);
            break;
        }
        case ItemKind::Predefined:
            node = backend.predefined_new(item->predefined);
            break;
    }
    if (!made.keep(node)) return node.error();
    for (ResourceId child : item->items) {
        if (!menu_record(t, child)) continue;  // closed since it was added
        auto built = build_node(backend, t, child, made, depth + 1);
        if (!built) return built.error();
        if (auto appended = backend.menu_append(*node, *built); !appended) return appended.error();
    }
    return node;
}

}  // namespace

Result<MenuHandle> build_menu(App& app, ResourceId rid) {
    if (!app.has_backend()) return make_error("no display");
    MenuHandles made(app.backend());
    auto root = build_node(app.backend(), resource_table(app), rid, made, 0);
    if (!root) return root.error();
    return made.hand_over(*root);
}

Result<MenuHandle> build_popup(App& app, ResourceId rid) {
    if (!app.has_backend()) return make_error("no display");
    Backend& backend = app.backend();
    const MenuRecord* menu = menu_record(resource_table(app), rid);
    if (!menu) return make_error("resource not found: " + std::to_string(rid));
    MenuHandles made(backend);
    auto root = made.keep(backend.menu_new());
    if (!root) return root.error();
    for (ResourceId child : menu->items) {
        if (!menu_record(resource_table(app), child)) continue;  // closed since it was added
        auto built = build_node(backend, resource_table(app), child, made, 1);
        if (!built) return built.error();
        if (auto appended = backend.menu_append(*root, *built); !appended) return appended.error();
    }
    return made.hand_over(*root);
}

Status install_window_menu(App& app, const std::string& window, ResourceId rid) {
    auto handle = build_menu(app, rid);
    if (!handle) return handle.error();
    if (auto set = app.backend().set_window_menu(window, *handle); !set) {
        app.backend().menu_release(*handle);
        return set;
    }
    auto& shown = resource_table(app).window_menus;
    if (auto it = shown.find(window); it != shown.end()) {
        app.backend().menu_release(it->second.handle);
        shown.erase(it);
    }
    shown.emplace(window, ResourceTable::WindowMenu{rid, *handle});
    return {};
}

Status install_tray_menu(App& app, ResourceId tray_rid, std::optional<ResourceId> menu_rid) {
    if (!app.has_backend()) return make_error("no display");
    std::optional<MenuHandle> handle;
    if (menu_rid) {
        auto built = build_menu(app, *menu_rid);
        if (!built) return built.error();
        handle = *built;
    }
    if (auto set = app.backend().tray_set_menu(native_tray_id(tray_rid), handle); !set) {
        if (handle) app.backend().menu_release(*handle);
        return set;
    }
    auto& tray = std::get<TrayRecord>(resource_table(app).entries.at(tray_rid).value);
    if (tray.menu) app.backend().menu_release(*tray.menu);
    tray.menu = handle;
    tray.menu_rid = menu_rid;
    return {};
}

void refresh_shown_menus(App& app, ResourceId changed) {
    if (!app.has_backend()) return;
    std::vector<std::pair<std::string, ResourceId>> stale;
    for (const auto& [window, shown] : resource_table(app).window_menus)
        if (menu_contains(resource_table(app), shown.menu, changed))
            stale.emplace_back(window, shown.menu);
    for (const auto& [window, menu] : stale)
        if (app.backend().has_window(window)) (void)install_window_menu(app, window, menu);
    std::vector<std::pair<ResourceId, ResourceId>> trays;
    for (const auto& [rid, resource] : resource_table(app).entries)
        if (const auto* tray = std::get_if<TrayRecord>(&resource.value))
            if (tray->menu_rid && menu_contains(resource_table(app), *tray->menu_rid, changed))
                trays.emplace_back(rid, *tray->menu_rid);
    for (const auto& [tray, menu] : trays)
        (void)install_tray_menu(app, tray, menu);
}

}  // namespace corvala::commands
