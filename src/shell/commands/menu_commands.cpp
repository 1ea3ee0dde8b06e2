// "plugin:menu|…": menus, submenus and their items a page creates, kept in the resource
// table, shown as window menu bars, in page tray icons and as context menus; the events of
// their items go back to the page.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/menu_tree.h"
#include "shell/commands/register.h"
#include "shell/commands/resources.h"
#include "shell/commands/shown_menus.h"
#include "shell/names.h"

namespace corvala::commands {

namespace {

// The app event a page receives for its menu items when it gave no handler.
constexpr std::string_view kMenuEvent = "corvala:menu-event";

constexpr NameTable<ItemKind, 6> kKindNames = {{
    {ItemKind::Menu, "Menu"},
    {ItemKind::MenuItem, "MenuItem"},
    {ItemKind::Submenu, "Submenu"},
    {ItemKind::Predefined, "Predefined"},
    {ItemKind::Check, "Check"},
    {ItemKind::Icon, "Icon"},
}};

constexpr NameTable<PredefinedItem, 9> kPredefinedNames = {{
    {PredefinedItem::Separator, "Separator"},
    {PredefinedItem::Undo, "Undo"},
    {PredefinedItem::Redo, "Redo"},
    {PredefinedItem::Cut, "Cut"},
    {PredefinedItem::Copy, "Copy"},
    {PredefinedItem::Paste, "Paste"},
    {PredefinedItem::SelectAll, "SelectAll"},
    {PredefinedItem::Minimize, "Minimize"},
    {PredefinedItem::Quit, "Quit"},
}};

Json item_json(ResourceId rid, const MenuRecord& item) {
    return {{"rid", rid}, {"id", item.id}, {"kind", name_of(kKindNames, item.kind)}};
}

void on_native_menu_event(App& app, const std::string& item_id) {
    auto rid = item_of_native(item_id);
    if (!rid) return;
    auto& entries = resource_table(app).entries;
    auto it = entries.find(*rid);
    if (it == entries.end()) return;
    auto* item = std::get_if<MenuRecord>(&it->second.value);
    if (!item) return;
    if (item->kind == ItemKind::Check) {
        item->checked = !item->checked;
        // The other places showing the item follow once this event is handled.
        if (app.has_backend())
            app.backend().post([&app, changed = *rid] { refresh_shown_menus(app, changed); });
    }
    // The user chose it: a press in the page that made it, before the page hears of it.
    if (app.has_backend()) app.backend().note_user_activation(it->second.page.webview);
    deliver_to_page(app, it->second, item->handler, kMenuEvent, {{"id", item->id}, {"rid", *rid}});
}

// Adds `refs` to `menu_rid` at `position` (clamped to the end), checking each one first.
Status insert_items(App& app, const Invoke& invoke, ResourceId menu_rid, const Json& refs,
                    std::string_view name, std::size_t position) {
    auto menu = owned<MenuRecord>(app, invoke, menu_rid, "a menu");
    if (!menu) return menu.error();
    if (!holds_items((*menu)->kind))
        return make_error("resource " + std::to_string(menu_rid) + " is not a menu or submenu");
    std::vector<ResourceId> adding;
    const Json list =
        refs.is_array() && !(refs.size() == 2 && refs[1].is_string()) ? refs : Json::array({refs});
    for (const Json& ref : list) {
        auto rid = item_ref(invoke, ref, name);
        if (!rid) return rid.error();
        auto item = owned<MenuRecord>(app, invoke, *rid, "a menu item");
        if (!item) return item.error();
        if ((*item)->kind == ItemKind::Menu)
            return make_error("a menu cannot be an item of another menu");
        if (menu_contains(resource_table(app), *rid, menu_rid))
            return make_error("a submenu cannot contain itself");
        if (menu_depth(resource_table(app), *rid) >= kMaxMenuDepth)
            return make_error("menus are nested too deeply");
        adding.push_back(*rid);
    }
    auto& items = (*menu)->items;
    position = std::min(position, items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), adding.begin(),
                 adding.end());
    refresh_shown_menus(app, menu_rid);
    return {};
}

Result<PredefinedItem> predefined_arg(const Invoke& invoke, const Json& options) {
    auto it = options.is_object() ? options.find("item") : options.end();
    if (it == options.end() || !it->is_string())
        return invalid_arg(invoke, "options.item", "expected the name of a predefined item");
    if (auto kind = value_named(kPredefinedNames, it->get<std::string>())) return *kind;
    return invalid_arg(invoke, "options.item",
                       "unsupported predefined item \"" + it->get<std::string>() +
                           "\" (Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize and "
                           "Quit are supported)");
}

Result<MenuRecord> menu_record_from_args(App& app, const Invoke& invoke) {
    auto kind_text = string_arg(invoke, "kind");
    if (!kind_text) return kind_text.error();
    std::optional<ItemKind> kind = value_named(kKindNames, *kind_text);
    if (!kind) return invalid_arg(invoke, "kind", "unknown menu kind \"" + *kind_text + "\"");
    const Json* options = optional_arg(invoke, "options");
    if (options && !options->is_object())
        return invalid_arg(invoke, "options", invalid_type(*options, "an object"));
    const Json opts = options ? *options : Json::object();

    MenuRecord item;
    item.kind = *kind;
    auto id = optional_string_in(invoke, opts, "id", "options.id");
    if (!id) return id.error();
    if (id->has_value()) item.id = **id;
    auto text = optional_string_in(invoke, opts, "text", "options.text");
    if (!text) return text.error();
    item.text = text->value_or("");
    auto enabled = optional_bool_in(invoke, opts, "enabled", "options.enabled");
    if (!enabled) return enabled.error();
    item.enabled = enabled->value_or(true);
    auto accelerator = optional_string_in(invoke, opts, "accelerator", "options.accelerator");
    if (!accelerator) return accelerator.error();
    item.accelerator = *accelerator;
    auto checked = optional_bool_in(invoke, opts, "checked", "options.checked");
    if (!checked) return checked.error();
    item.checked = checked->value_or(false);
    if (item.kind == ItemKind::Predefined) {
        auto predefined = predefined_arg(invoke, opts);
        if (!predefined) return predefined.error();
        item.predefined = *predefined;
    }
    if (item.kind == ItemKind::Icon) {
        if (auto icon = opts.find("icon"); icon != opts.end() && !icon->is_null()) {
            if (!icon->is_number_unsigned())
                return invalid_arg(invoke, "options.icon",
                                   invalid_type(*icon, "an image resource id"));
            auto image = owned<Image>(app, invoke, icon->get<ResourceId>(), "an image");
            if (!image) return image.error();
            item.icon = icon->get<ResourceId>();
        }
    }
    if (const Json* handler = optional_arg(invoke, "handler")) {
        if (!handler->is_number_unsigned())
            return invalid_arg(invoke, "handler", invalid_type(*handler, "an unsigned integer"));
        item.handler = handler->get<std::uint64_t>();
    }
    return item;
}

// Creates a menu resource and answers [rid, id]; a missing id becomes the resource id.
void create_menu(App& app, Invoke& invoke, MenuRecord item, const Json* items) {
    const bool default_id = item.id.empty();
    auto rid = add_resource(app, invoke, std::move(item));
    if (!rid) return invoke.reject(rid.error().description());
    auto& record = std::get<MenuRecord>(resource_table(app).entries.at(*rid).value);
    if (default_id) record.id = std::to_string(*rid);
    if (items && !items->is_null()) {
        if (!holds_items(record.kind)) {
            resource_table(app).entries.erase(*rid);
            return invoke.reject(
                invalid_arg(invoke, "options.items", "only menus and submenus hold items")
                    .description());
        }
        if (auto added = insert_items(app, invoke, *rid, *items, "options.items", 0); !added) {
            resource_table(app).entries.erase(*rid);
            return invoke.reject(added.error().description());
        }
    }
    const auto& created = std::get<MenuRecord>(resource_table(app).entries.at(*rid).value);
    invoke.resolve(Json::array({*rid, created.id}));
}

using MenuOp = std::function<Result<Json>(App&, Invoke&, ResourceId, MenuRecord&)>;

// A command on one menu resource; `changes` rebuilds the window menus showing it afterwards.
void menu_command(App& app, std::string_view name, MenuOp op, bool changes = false) {
    app.register_command("plugin:menu|" + std::string(name),
                         [op = std::move(op), changes](App& a, Invoke& invoke) {
                             auto rid = unsigned_arg(invoke, "rid");
                             if (!rid) return invoke.reject(rid.error().description());
                             auto item = owned<MenuRecord>(a, invoke, *rid, "a menu or menu item");
                             if (!item) return invoke.reject(item.error().description());
                             auto result = op(a, invoke, *rid, **item);
                             if (!result) return invoke.reject(result.error().description());
                             if (changes) refresh_shown_menus(a, *rid);
                             invoke.resolve(std::move(result.value()));
                         });
}

Status require_items(ResourceId rid, const MenuRecord& menu) {
    if (holds_items(menu.kind)) return {};
    return make_error("resource " + std::to_string(rid) + " is not a menu or submenu");
}

Status require_kind(ResourceId rid, const MenuRecord& item, ItemKind kind, std::string_view what) {
    if (item.kind == kind) return {};
    return make_error("menu item " + std::to_string(rid) + " is not " + std::string(what));
}

// A command that sets one field of an item from the argument `arg` (read by `read`) and
// rebuilds the menus showing it; with `only`, just for items of that kind (`what` names it).
template <class T>
void field_command(App& app, std::string_view name, std::string_view arg,
                   Result<T> (*read)(const Invoke&, std::string_view), T MenuRecord::*field,
                   std::optional<ItemKind> only = std::nullopt, std::string_view what = "") {
    menu_command(
        app, name,
        [arg, read, field, only, what](App&, Invoke& invoke, ResourceId rid,
                                       MenuRecord& item) -> Result<Json> {
            if (only)
                if (auto ok = require_kind(rid, item, *only, what); !ok) return ok.error();
            auto value = read(invoke, arg);
            if (!value) return value.error();
            item.*field = std::move(value.value());
            return Json(nullptr);
        },
        true);
}

// The standard menu of this desktop: Edit (undo, redo, clipboard) and Window (minimise).
void create_default_menu(App& app, Invoke& invoke) {
    std::vector<ResourceId> made;
    auto add = [&](MenuRecord record) -> Result<ResourceId> {
        auto rid = add_resource(app, invoke, std::move(record));
        if (rid) {
            auto& r = std::get<MenuRecord>(resource_table(app).entries.at(*rid).value);
            r.id = std::to_string(*rid);
            made.push_back(*rid);
        }
        return rid;
    };
    // A menu left half made would only fill the page's share of the table.
    auto fail = [&](const Error& error) {
        for (ResourceId rid : made)
            resource_table(app).entries.erase(rid);
        invoke.reject(error.description());
    };
    auto predefined = [&](PredefinedItem kind) {
        MenuRecord r;
        r.kind = ItemKind::Predefined;
        r.predefined = kind;
        return add(std::move(r));
    };
    auto submenu = [&](std::string text, std::vector<PredefinedItem> kinds) -> Result<ResourceId> {
        MenuRecord sub;
        sub.kind = ItemKind::Submenu;
        sub.text = std::move(text);
        for (PredefinedItem kind : kinds) {
            auto rid = predefined(kind);
            if (!rid) return rid.error();
            sub.items.push_back(*rid);
        }
        return add(std::move(sub));
    };
    using P = PredefinedItem;
    auto edit =
        submenu("Edit", {P::Undo, P::Redo, P::Separator, P::Cut, P::Copy, P::Paste, P::SelectAll});
    if (!edit) return fail(edit.error());
    auto window = submenu("Window", {P::Minimize});
    if (!window) return fail(window.error());
    MenuRecord menu;
    menu.kind = ItemKind::Menu;
    menu.items = {*edit, *window};
    auto rid = add(std::move(menu));
    if (!rid) return fail(rid.error());
    invoke.resolve(Json::array({*rid, std::to_string(*rid)}));
}

// The "at" of a popup in physical pixels from the web view's corner: {"x", "y"} and
// {"Physical": {"x", "y"}} are physical, {"Logical": {"x", "y"}} is scaled by the window's
// scale factor; absent or null means at the pointer.
Result<std::optional<PhysicalPosition>> popup_position(Backend& backend, const Invoke& invoke,
                                                       const std::string& window) {
    const Json* at = optional_arg(invoke, "at");
    if (!at) return std::optional<PhysicalPosition>{};
    const char* kExpected = "a position {\"x\", \"y\"}, {\"Physical\": …} or {\"Logical\": …}";
    if (!at->is_object()) return invalid_arg(invoke, "at", invalid_type(*at, kExpected));
    const Json* point = at;
    double scale = 1.0;
    if (at->size() == 1 && at->contains("Physical")) {
        point = &(*at)["Physical"];
    } else if (at->size() == 1 && at->contains("Logical")) {
        point = &(*at)["Logical"];
        auto factor = backend.scale_factor(window);
        if (!factor) return factor.error();
        scale = *factor;
    }
    if (!point->is_object() || !point->contains("x") || !point->contains("y") ||
        !(*point)["x"].is_number() || !(*point)["y"].is_number())
        return invalid_arg(invoke, "at", "expected " + std::string(kExpected));
    const double x = (*point)["x"].get<double>() * scale;
    const double y = (*point)["y"].get<double>() * scale;
    constexpr double kLimit = 1 << 24;  // far beyond any screen
    if (!(std::abs(x) < kLimit) || !(std::abs(y) < kLimit))
        return invalid_arg(invoke, "at", "the position is out of range");
    return std::optional<PhysicalPosition>(PhysicalPosition{
        static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))});
}

}  // namespace

void register_menu_commands(App& app) {
    (void)app.on_menu_event(on_native_menu_event);
    app.register_command("plugin:menu|new", [](App& a, Invoke& invoke) {
        auto item = menu_record_from_args(a, invoke);
        if (!item) return invoke.reject(item.error().description());
        const Json* options = optional_arg(invoke, "options");
        const Json* items = nullptr;
        if (options && options->contains("items")) items = &(*options)["items"];
        create_menu(a, invoke, std::move(item.value()), items);
    });
    app.register_command("plugin:menu|create_default", create_default_menu);

    auto insert_command = [&app](std::string_view name, bool at_end, bool positioned) {
        menu_command(app, name,
                     [at_end, positioned](App& a, Invoke& invoke, ResourceId rid,
                                          MenuRecord& menu) -> Result<Json> {
                         if (auto ok = require_items(rid, menu); !ok) return ok.error();
                         auto items = required_arg(invoke, "items");
                         if (!items) return items.error();
                         std::size_t position = at_end ? menu.items.size() : 0;
                         if (positioned) {
                             auto at = unsigned_arg(invoke, "position");
                             if (!at) return at.error();
                             position = static_cast<std::size_t>(*at);
                         }
                         if (auto ok = insert_items(a, invoke, rid, **items, "items", position);
                             !ok)
                             return ok.error();
                         return Json(nullptr);
                     });
    };
    insert_command("append", true, false);
    insert_command("prepend", false, false);
    insert_command("insert", false, true);

    menu_command(
        app, "remove",
        [](App&, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
            if (auto ok = require_items(rid, menu); !ok) return ok.error();
            auto item = required_arg(invoke, "item");
            if (!item) return item.error();
            auto child = item_ref(invoke, **item, "item");
            if (!child) return child.error();
            auto it = std::find(menu.items.begin(), menu.items.end(), *child);
            if (it == menu.items.end())
                return make_error("item " + std::to_string(*child) + " is not in menu " +
                                  std::to_string(rid));
            menu.items.erase(it);
            return Json(nullptr);
        },
        true);
    menu_command(
        app, "remove_at",
        [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
            if (auto ok = require_items(rid, menu); !ok) return ok.error();
            auto position = unsigned_arg(invoke, "position");
            if (!position) return position.error();
            if (*position >= menu.items.size()) return Json(nullptr);
            ResourceId child = menu.items[static_cast<std::size_t>(*position)];
            menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(*position));
            const MenuRecord* removed = menu_record(resource_table(a), child);
            return removed ? item_json(child, *removed) : Json(nullptr);
        },
        true);
    menu_command(app, "items",
                 [](App& a, Invoke&, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (auto ok = require_items(rid, menu); !ok) return ok.error();
                     Json list = Json::array();
                     for (ResourceId child : menu.items)
                         if (const MenuRecord* item = menu_record(resource_table(a), child))
                             list.push_back(item_json(child, *item));
                     return list;
                 });
    menu_command(app, "get",
                 [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (auto ok = require_items(rid, menu); !ok) return ok.error();
                     auto id = string_arg(invoke, "id");
                     if (!id) return id.error();
                     auto found = find_by_id(resource_table(a), menu, *id);
                     if (!found) return Json(nullptr);
                     return item_json(*found, *menu_record(resource_table(a), *found));
                 });

    menu_command(app, "text", [](App&, Invoke&, ResourceId, MenuRecord& item) -> Result<Json> {
        if (item.kind == ItemKind::Predefined)
            return Json(name_of(kPredefinedNames, item.predefined));
        return Json(item.text);
    });
    field_command<std::string>(app, "set_text", "text", string_arg, &MenuRecord::text);
    menu_command(app, "is_enabled",
                 [](App&, Invoke&, ResourceId, MenuRecord& item) -> Result<Json> {
                     return Json(item.enabled);
                 });
    field_command<bool>(app, "set_enabled", "enabled", bool_arg, &MenuRecord::enabled);
    field_command<std::optional<std::string>>(app, "set_accelerator", "accelerator",
                                              optional_string_arg, &MenuRecord::accelerator);
    menu_command(app, "is_checked",
                 [](App&, Invoke&, ResourceId rid, MenuRecord& item) -> Result<Json> {
                     if (auto ok = require_kind(rid, item, ItemKind::Check, "a check item"); !ok)
                         return ok.error();
                     return Json(item.checked);
                 });
    field_command<bool>(app, "set_checked", "checked", bool_arg, &MenuRecord::checked,
                        ItemKind::Check, "a check item");
    menu_command(
        app, "set_icon",
        [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& item) -> Result<Json> {
            if (auto ok = require_kind(rid, item, ItemKind::Icon, "an icon item"); !ok)
                return ok.error();
            const Json* icon = optional_arg(invoke, "icon");
            if (!icon) {
                item.icon.reset();
                return Json(nullptr);
            }
            if (!icon->is_number_unsigned())
                return invalid_arg(invoke, "icon", invalid_type(*icon, "an image resource id"));
            auto image = owned<Image>(a, invoke, icon->get<ResourceId>(), "an image");
            if (!image) return image.error();
            item.icon = icon->get<ResourceId>();
            return Json(nullptr);
        },
        true);

    // {"rid", "window"?}: the calling window by default.
    menu_command(app, "set_as_window_menu",
                 [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (menu.kind != ItemKind::Menu)
                         return make_error("resource " + std::to_string(rid) + " is not a menu");
                     auto window = optional_string_arg(invoke, "window");
                     if (!window) return window.error();
                     std::string label = window->value_or(invoke.window_label());
                     if (!a.has_backend() || !a.backend().has_window(label))
                         return make_error("window not found: " + label);
                     if (auto ok = install_window_menu(a, label, rid); !ok) return ok.error();
                     return Json(nullptr);
                 });
    // This desktop has no application-wide menu bar: the menu goes on every window.
    menu_command(app, "set_as_app_menu",
                 [](App& a, Invoke&, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (menu.kind != ItemKind::Menu)
                         return make_error("resource " + std::to_string(rid) + " is not a menu");
                     if (!a.has_backend()) return make_error("no display");
                     for (const std::string& label : a.backend().window_labels())
                         if (auto ok = install_window_menu(a, label, rid); !ok) return ok.error();
                     return Json(nullptr);
                 });
    // Menus of another desktop's application menu bar: nothing to do here.
    for (std::string_view name : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"})
        menu_command(app, name, [](App&, Invoke&, ResourceId, MenuRecord&) -> Result<Json> {
            return Json(nullptr);
        });
    // {"rid", "window"?, "at"?}: over the calling window by default, at the pointer when no
    // position is given.
    menu_command(app, "popup",
                 [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (auto ok = require_items(rid, menu); !ok) return ok.error();
                     auto window = optional_string_arg(invoke, "window");
                     if (!window) return window.error();
                     std::string label = window->value_or(invoke.window_label());
                     if (!a.has_backend() || !a.backend().has_window(label))
                         return make_error("window not found: " + label);
                     auto at = popup_position(a.backend(), invoke, label);
                     if (!at) return at.error();
                     auto handle = build_popup(a, rid);
                     if (!handle) return handle.error();
                     Status shown = a.backend().menu_popup(*handle, label, *at);
                     a.backend().menu_release(*handle);
                     if (!shown) return shown.error();
                     return Json(nullptr);
                 });
}

}  // namespace corvala::commands
