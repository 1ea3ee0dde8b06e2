// Page-created images, menus and tray icons, and "plugin:resources|close" for all of them.
//
// Menus live in the resource table; the backend sees them only when a menu is shown. A menu
// shown as a window's menu bar or in a page's tray icon is rebuilt from the table after every
// change of an item in it, so text, enabled and checked state, accelerators, icons and
// structure stay current. A context menu is built when it pops up.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "shell/app.h"
#include "shell/commands/args.h"
#include "shell/commands/image.h"
#include "shell/commands/register.h"
#include "shell/commands/resources.h"
#include "shell/json_text.h"

namespace corvala::commands {

namespace {

constexpr std::string_view kItemPrefix = "corvala-page-item:";
constexpr std::string_view kTrayPrefix = "corvala-page-tray:";
constexpr int kMaxMenuDepth = 16;
// A menu shows its shared items once per place they stand: at most this many in all.
constexpr std::size_t kMaxMenuNodes = kMaxResourcesPerPage;
// The app events a page receives for its menu items and tray icons when it gave no handler.
constexpr std::string_view kMenuEvent = "corvala:menu-event";
constexpr std::string_view kTrayEvent = "corvala:tray-event";

ResourceTable& table(App& app) {
    return app.state<ResourceTable>();
}

// ---- the table ------------------------------------------------------------------------------

Result<ResourceId> add_resource(App& app, const Invoke& invoke,
                                std::variant<Image, MenuRecord, TrayRecord> value) {
    ResourceTable& t = table(app);
    const PageRef page = invoke.page();
    std::size_t owned = 0;
    std::uint64_t image_bytes = 0;
    for (const auto& [rid, entry] : t.entries) {
        if (entry.page != page) continue;
        ++owned;
        if (const auto* image = std::get_if<Image>(&entry.value)) image_bytes += image->rgba.size();
    }
    if (owned >= kMaxResourcesPerPage)
        return make_error("too many resources: close some before creating more");
    if (const auto* image = std::get_if<Image>(&value);
        image && image_bytes + image->rgba.size() > kMaxImageBytesPerPage)
        return make_error("too many image bytes: a page may hold " +
                          std::to_string(kMaxImageBytesPerPage >> 20) +
                          " MiB of image pixels; its images hold " + std::to_string(image_bytes) +
                          " bytes and this one " + std::to_string(image->rgba.size()) +
                          "; close some before creating more");
    ResourceId rid = t.next++;
    t.entries.emplace(rid, Resource{page, std::move(value)});
    return rid;
}

// A resource of the calling page. Another page's resource is reported exactly like a
// missing one.
Result<Resource*> owned_resource(App& app, const Invoke& invoke, ResourceId rid) {
    auto& entries = table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end() || it->second.page != invoke.page())
        return make_error("resource not found: " + std::to_string(rid));
    return &it->second;
}

template <class T>
Result<T*> owned(App& app, const Invoke& invoke, ResourceId rid, std::string_view what) {
    auto resource = owned_resource(app, invoke, rid);
    if (!resource) return resource.error();
    T* value = std::get_if<T>(&(*resource)->value);
    if (!value)
        return make_error("resource " + std::to_string(rid) + " is not " + std::string(what));
    return value;
}

template <class T>
Result<T*> owned_arg(App& app, const Invoke& invoke, std::string_view name, std::string_view what) {
    auto rid = unsigned_arg(invoke, name);
    if (!rid) return rid.error();
    return owned<T>(app, invoke, *rid, what);
}

// ---- images ---------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> bytes_arg(const Invoke& invoke, std::string_view name) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_array())
        return invalid_arg(invoke, name, invalid_type(**value, "an array of bytes"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve((*value)->size());
    for (const Json& b : **value) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
            return invalid_arg(invoke, name, "expected an array of bytes (integers 0 to 255)");
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return bytes;
}

Result<Image> image_from_rgba(const Invoke& invoke) {
    auto width = unsigned_arg(invoke, "width");
    if (!width) return width.error();
    auto height = unsigned_arg(invoke, "height");
    if (!height) return height.error();
    if (*width == 0 || *height == 0 || *width > 65535 || *height > 65535 ||
        *width * *height > image::kMaxPixels)
        return invalid_arg(
            invoke, *width == 0 || *width > 65535 ? "width" : "height",
            "the image must have 1 to " + std::to_string(image::kMaxPixels) + " pixels");
    auto rgba = bytes_arg(invoke, "rgba");
    if (!rgba) return rgba.error();
    const std::uint64_t expected = *width * *height * 4;
    if (rgba->size() != expected)
        return invalid_arg(invoke, "rgba",
                           "expected width × height × 4 = " + std::to_string(expected) +
                               " bytes, got " + std::to_string(rgba->size()));
    return Image{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                 std::move(rgba.value())};
}

void resolve_new_image(App& app, Invoke& invoke, Result<Image> image) {
    if (!image) return invoke.reject(image.error().description());
    auto rid = add_resource(app, invoke, std::move(image.value()));
    if (!rid) return invoke.reject(rid.error().description());
    invoke.resolve(*rid);
}

void register_image_commands(App& app) {
    app.register_command("plugin:image|new", [](App& a, Invoke& invoke) {
        resolve_new_image(a, invoke, image_from_rgba(invoke));
    });
    app.register_command("plugin:image|from_bytes", [](App& a, Invoke& invoke) {
        auto bytes = bytes_arg(invoke, "bytes");
        if (!bytes) return invoke.reject(bytes.error().description());
        resolve_new_image(a, invoke, image::decode(*bytes));
    });
    app.register_command("plugin:image|from_path", [](App& a, Invoke& invoke) {
        auto path = string_arg(invoke, "path");
        if (!path) return invoke.reject(path.error().description());
        resolve_new_image(a, invoke, image::load_file(*path));
    });
    app.register_command("plugin:image|rgba", [](App& a, Invoke& invoke) {
        auto image = owned_arg<Image>(a, invoke, "rid", "an image");
        if (!image) return invoke.reject(image.error().description());
        invoke.resolve(Json((*image)->rgba));
    });
    app.register_command("plugin:image|size", [](App& a, Invoke& invoke) {
        auto image = owned_arg<Image>(a, invoke, "rid", "an image");
        if (!image) return invoke.reject(image.error().description());
        invoke.resolve({{"width", (*image)->width}, {"height", (*image)->height}});
    });
}

// ---- events towards the creating page ------------------------------------------------------

void deliver(App& app, const std::string& webview, std::optional<std::uint64_t> handler,
             std::string_view event, const Json& payload) {
    if (!app.has_backend()) return;
    if (handler) {
        Event e{std::string(event), 0, to_json_text(payload)};
        (void)app.backend().eval(webview, delivery_script(*handler, e));
    } else {
        // Each window holds one web view with the window's label.
        (void)app.emit_to(webview, event, payload);
    }
}

void refresh_shown_menus(App& app, ResourceId changed);

std::optional<ResourceId> rid_of_native(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return std::nullopt;
    id.remove_prefix(prefix.size());
    if (id.empty() || id.size() > 20) return std::nullopt;
    ResourceId rid = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        rid = rid * 10 + static_cast<ResourceId>(c - '0');
    }
    return rid;
}

void on_native_menu_event(App& app, const std::string& item_id) {
    auto rid = rid_of_native(item_id, kItemPrefix);
    if (!rid) return;
    auto& entries = table(app).entries;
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
    deliver(app, it->second.page.webview, item->handler, kMenuEvent,
            {{"id", item->id}, {"rid", *rid}});
}

const char* tray_event_type(TrayEvent::Kind kind) {
    switch (kind) {
        case TrayEvent::Kind::Click:
            return "Click";
        case TrayEvent::Kind::DoubleClick:
            return "DoubleClick";
        case TrayEvent::Kind::Enter:
            return "Enter";
        case TrayEvent::Kind::Move:
            return "Move";
        case TrayEvent::Kind::Leave:
            return "Leave";
    }
    return "Click";
}

const char* button_name(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return "Left";
        case MouseButton::Right:
            return "Right";
        case MouseButton::Middle:
            return "Middle";
    }
    return "Left";
}

void on_native_tray_event(App& app, ResourceId rid, const TrayEvent& event) {
    auto& entries = table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end()) return;
    auto* tray = std::get_if<TrayRecord>(&it->second.value);
    if (!tray) return;
    deliver(app, it->second.page.webview, tray->handler, kTrayEvent,
            {{"id", tray->id},
             {"rid", rid},
             {"type", tray_event_type(event.kind)},
             {"button", button_name(event.button)},
             {"buttonState", event.state == ButtonState::Down ? "Down" : "Up"}});
}

// ---- menus ---------------------------------------------------------------------------------

constexpr std::array<std::pair<ItemKind, std::string_view>, 6> kKindNames = {{
    {ItemKind::Menu, "Menu"},
    {ItemKind::MenuItem, "MenuItem"},
    {ItemKind::Submenu, "Submenu"},
    {ItemKind::Predefined, "Predefined"},
    {ItemKind::Check, "Check"},
    {ItemKind::Icon, "Icon"},
}};

constexpr std::array<std::pair<PredefinedItem, std::string_view>, 9> kPredefinedNames = {{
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

std::string_view kind_name(ItemKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "";
}

bool holds_items(ItemKind kind) {
    return kind == ItemKind::Menu || kind == ItemKind::Submenu;
}

Json item_json(ResourceId rid, const MenuRecord& item) {
    return {{"rid", rid}, {"id", item.id}, {"kind", kind_name(item.kind)}};
}

const MenuRecord* menu_record(const ResourceTable& t, ResourceId rid) {
    auto it = t.entries.find(rid);
    if (it == t.entries.end()) return nullptr;
    return std::get_if<MenuRecord>(&it->second.value);
}

// The walks below visit each record once (or once per depth) however often it is shared:
// an item may stand in several menus and several times in one, and following every path
// would multiply the work level by level.

bool menu_contains(const ResourceTable& t, ResourceId root, ResourceId wanted,
                   std::set<ResourceId>& seen, int depth) {
    if (root == wanted) return true;
    const MenuRecord* menu = menu_record(t, root);
    if (!menu || depth > kMaxMenuDepth || !seen.insert(root).second) return false;
    for (ResourceId child : menu->items)
        if (menu_contains(t, child, wanted, seen, depth + 1)) return true;
    return false;
}

// Whether `wanted` is `root` or somewhere below it.
bool menu_contains(const ResourceTable& t, ResourceId root, ResourceId wanted) {
    std::set<ResourceId> seen;
    return menu_contains(t, root, wanted, seen, 0);
}

int menu_depth(const ResourceTable& t, ResourceId rid, std::map<ResourceId, int>& deepest_visit,
               int depth) {
    const MenuRecord* menu = menu_record(t, rid);
    if (!menu || depth > kMaxMenuDepth) return depth;
    // A record already walked from as deep or deeper adds nothing new.
    auto [visit, first] = deepest_visit.try_emplace(rid, depth);
    if (!first) {
        if (visit->second >= depth) return depth;
        visit->second = depth;
    }
    int deepest = depth;
    for (ResourceId child : menu->items)
        deepest = std::max(deepest, menu_depth(t, child, deepest_visit, depth + 1));
    return deepest;
}

// How many levels lie below `rid` (0 for an item), counted up to just beyond kMaxMenuDepth.
int menu_depth(const ResourceTable& t, ResourceId rid) {
    std::map<ResourceId, int> deepest_visit;
    return menu_depth(t, rid, deepest_visit, 0);
}

// Builds backend nodes for the menu `rid`; every handle made is appended to `made`.
Result<MenuHandle> build_node(Backend& backend, const ResourceTable& t, ResourceId rid,
                              std::vector<MenuHandle>& made, int depth) {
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
    if (!node) return node.error();
    made.push_back(*node);
    for (ResourceId child : item->items) {
        if (!menu_record(t, child)) continue;  // closed since it was added
        auto built = build_node(backend, t, child, made, depth + 1);
        if (!built) return built.error();
        if (auto appended = backend.menu_append(*node, *built); !appended) return appended.error();
    }
    return node;
}

// The backend form of a whole menu: its root handle, every node below it already released
// to the root's keeping.
Result<MenuHandle> build_menu(App& app, ResourceId rid) {
    if (!app.has_backend()) return make_error("no display");
    std::vector<MenuHandle> made;
    auto root = build_node(app.backend(), table(app), rid, made, 0);
    for (MenuHandle handle : made)
        if (!root || handle != *root) app.backend().menu_release(handle);
    return root;
}

// A backend menu holding the items of the menu or submenu `rid`, for a context menu.
Result<MenuHandle> build_popup(App& app, ResourceId rid) {
    if (!app.has_backend()) return make_error("no display");
    Backend& backend = app.backend();
    const MenuRecord* menu = menu_record(table(app), rid);
    if (!menu) return make_error("resource not found: " + std::to_string(rid));
    auto root = backend.menu_new();
    if (!root) return root.error();
    std::vector<MenuHandle> made;
    Status status;
    for (ResourceId child : menu->items) {
        if (!menu_record(table(app), child)) continue;  // closed since it was added
        auto built = build_node(backend, table(app), child, made, 1);
        if (!built) {
            status = built.error();
            break;
        }
        if (status = backend.menu_append(*root, *built); !status) break;
    }
    for (MenuHandle handle : made)
        backend.menu_release(handle);
    if (!status) {
        backend.menu_release(*root);
        return status.error();
    }
    return root;
}

Status install_window_menu(App& app, const std::string& window, ResourceId rid) {
    auto handle = build_menu(app, rid);
    if (!handle) return handle.error();
    if (auto set = app.backend().set_window_menu(window, *handle); !set) {
        app.backend().menu_release(*handle);
        return set;
    }
    auto& shown = table(app).window_menus;
    if (auto it = shown.find(window); it != shown.end()) {
        app.backend().menu_release(it->second.handle);
        shown.erase(it);
    }
    shown.emplace(window, ResourceTable::WindowMenu{rid, *handle});
    return {};
}

// Shows the menu `menu_rid` in the page tray `tray_rid` (or no menu), replacing the last one.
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
    auto& tray = std::get<TrayRecord>(table(app).entries.at(tray_rid).value);
    if (tray.menu) app.backend().menu_release(*tray.menu);
    tray.menu = handle;
    tray.menu_rid = menu_rid;
    return {};
}

// Rebuilds every window menu bar and page tray menu that shows `changed`. Failures leave the
// old menu in place.
void refresh_shown_menus(App& app, ResourceId changed) {
    if (!app.has_backend()) return;
    std::vector<std::pair<std::string, ResourceId>> stale;
    for (const auto& [window, shown] : table(app).window_menus)
        if (menu_contains(table(app), shown.menu, changed)) stale.emplace_back(window, shown.menu);
    for (const auto& [window, menu] : stale)
        if (app.backend().has_window(window)) (void)install_window_menu(app, window, menu);
    std::vector<std::pair<ResourceId, ResourceId>> trays;
    for (const auto& [rid, resource] : table(app).entries)
        if (const auto* tray = std::get_if<TrayRecord>(&resource.value))
            if (tray->menu_rid && menu_contains(table(app), *tray->menu_rid, changed))
                trays.emplace_back(rid, *tray->menu_rid);
    for (const auto& [tray, menu] : trays)
        (void)install_tray_menu(app, tray, menu);
}

// The resource id of one entry of an "items" list: a number, or [rid, kind] as the page API
// writes item references.
Result<ResourceId> item_ref(const Invoke& invoke, const Json& value, std::string_view name) {
    if (value.is_number_unsigned()) return value.get<ResourceId>();
    if (value.is_array() && !value.empty() && value[0].is_number_unsigned())
        return value[0].get<ResourceId>();
    return invalid_arg(invoke, name, invalid_type(value, "a resource id or [rid, kind]"));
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
        if (menu_contains(table(app), *rid, menu_rid))
            return make_error("a submenu cannot contain itself");
        if (menu_depth(table(app), *rid) >= kMaxMenuDepth)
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
    for (const auto& [kind, name] : kPredefinedNames)
        if (name == it->get<std::string>()) return kind;
    return invalid_arg(invoke, "options.item",
                       "unsupported predefined item \"" + it->get<std::string>() +
                           "\" (Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize and "
                           "Quit are supported)");
}

Result<MenuRecord> menu_record_from_args(App& app, const Invoke& invoke) {
    auto kind_text = string_arg(invoke, "kind");
    if (!kind_text) return kind_text.error();
    std::optional<ItemKind> kind;
    for (const auto& [k, name] : kKindNames)
        if (name == *kind_text) kind = k;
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
    auto& record = std::get<MenuRecord>(table(app).entries.at(*rid).value);
    if (default_id) record.id = std::to_string(*rid);
    if (items && !items->is_null()) {
        if (!holds_items(record.kind)) {
            table(app).entries.erase(*rid);
            return invoke.reject(
                invalid_arg(invoke, "options.items", "only menus and submenus hold items")
                    .description());
        }
        if (auto added = insert_items(app, invoke, *rid, *items, "options.items", 0); !added) {
            table(app).entries.erase(*rid);
            return invoke.reject(added.error().description());
        }
    }
    const auto& created = std::get<MenuRecord>(table(app).entries.at(*rid).value);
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

// The first item below `menu` with the page's identifier `id`; a record searched once is not
// searched again.
Json find_by_id(const ResourceTable& t, const MenuRecord& menu, const std::string& id,
                std::set<ResourceId>& searched, int depth = 0) {
    if (depth > kMaxMenuDepth) return nullptr;
    for (ResourceId child : menu.items) {
        const MenuRecord* item = menu_record(t, child);
        if (!item) continue;
        if (item->id == id) return item_json(child, *item);
        if (!searched.insert(child).second) continue;
        Json below = find_by_id(t, *item, id, searched, depth + 1);
        if (!below.is_null()) return below;
    }
    return nullptr;
}

// The standard menu of this desktop: Edit (undo, redo, clipboard) and Window (minimise).
void create_default_menu(App& app, Invoke& invoke) {
    std::vector<ResourceId> made;
    auto add = [&](MenuRecord record) -> Result<ResourceId> {
        auto rid = add_resource(app, invoke, std::move(record));
        if (rid) {
            auto& r = std::get<MenuRecord>(table(app).entries.at(*rid).value);
            r.id = std::to_string(*rid);
            made.push_back(*rid);
        }
        return rid;
    };
    // A menu left half made would only fill the page's share of the table.
    auto fail = [&](const Error& error) {
        for (ResourceId rid : made)
            table(app).entries.erase(rid);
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

void register_menu_commands(App& app) {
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
            const MenuRecord* removed = menu_record(table(a), child);
            return removed ? item_json(child, *removed) : Json(nullptr);
        },
        true);
    menu_command(app, "items",
                 [](App& a, Invoke&, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (auto ok = require_items(rid, menu); !ok) return ok.error();
                     Json list = Json::array();
                     for (ResourceId child : menu.items)
                         if (const MenuRecord* item = menu_record(table(a), child))
                             list.push_back(item_json(child, *item));
                     return list;
                 });
    menu_command(app, "get",
                 [](App& a, Invoke& invoke, ResourceId rid, MenuRecord& menu) -> Result<Json> {
                     if (auto ok = require_items(rid, menu); !ok) return ok.error();
                     auto id = string_arg(invoke, "id");
                     if (!id) return id.error();
                     std::set<ResourceId> searched;
                     return find_by_id(table(a), menu, *id, searched);
                 });

    menu_command(app, "text", [](App&, Invoke&, ResourceId, MenuRecord& item) -> Result<Json> {
        if (item.kind == ItemKind::Predefined) {
            for (const auto& [kind, name] : kPredefinedNames)
                if (kind == item.predefined) return Json(name);
        }
        return Json(item.text);
    });
    menu_command(
        app, "set_text",
        [](App&, Invoke& invoke, ResourceId, MenuRecord& item) -> Result<Json> {
            auto text = string_arg(invoke, "text");
            if (!text) return text.error();
            item.text = *text;
            return Json(nullptr);
        },
        true);
    menu_command(app, "is_enabled",
                 [](App&, Invoke&, ResourceId, MenuRecord& item) -> Result<Json> {
                     return Json(item.enabled);
                 });
    menu_command(
        app, "set_enabled",
        [](App&, Invoke& invoke, ResourceId, MenuRecord& item) -> Result<Json> {
            auto enabled = bool_arg(invoke, "enabled");
            if (!enabled) return enabled.error();
            item.enabled = *enabled;
            return Json(nullptr);
        },
        true);
    menu_command(
        app, "set_accelerator",
        [](App&, Invoke& invoke, ResourceId, MenuRecord& item) -> Result<Json> {
            auto accelerator = optional_string_arg(invoke, "accelerator");
            if (!accelerator) return accelerator.error();
            item.accelerator = *accelerator;
            return Json(nullptr);
        },
        true);
    menu_command(app, "is_checked",
                 [](App&, Invoke&, ResourceId rid, MenuRecord& item) -> Result<Json> {
                     if (auto ok = require_kind(rid, item, ItemKind::Check, "a check item"); !ok)
                         return ok.error();
                     return Json(item.checked);
                 });
    menu_command(
        app, "set_checked",
        [](App&, Invoke& invoke, ResourceId rid, MenuRecord& item) -> Result<Json> {
            if (auto ok = require_kind(rid, item, ItemKind::Check, "a check item"); !ok)
                return ok.error();
            auto checked = bool_arg(invoke, "checked");
            if (!checked) return checked.error();
            item.checked = *checked;
            return Json(nullptr);
        },
        true);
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

// ---- tray icons ----------------------------------------------------------------------------

void create_tray_icon(App& app, Invoke& invoke) {
    const Json* options = optional_arg(invoke, "options");
    if (options && !options->is_object())
        return invoke.reject(
            invalid_arg(invoke, "options", invalid_type(*options, "an object")).description());
    const Json opts = options ? *options : Json::object();
    TrayRecord tray;
    auto id = optional_string_in(invoke, opts, "id", "options.id");
    if (!id) return invoke.reject(id.error().description());
    auto tooltip = optional_string_in(invoke, opts, "tooltip", "options.tooltip");
    if (!tooltip) return invoke.reject(tooltip.error().description());
    auto title = optional_string_in(invoke, opts, "title", "options.title");
    if (!title) return invoke.reject(title.error().description());
    auto left =
        optional_bool_in(invoke, opts, "showMenuOnLeftClick", "options.showMenuOnLeftClick");
    if (!left) return invoke.reject(left.error().description());
    if (const Json* handler = optional_arg(invoke, "handler")) {
        if (!handler->is_number_unsigned())
            return invoke.reject(
                invalid_arg(invoke, "handler", invalid_type(*handler, "an unsigned integer"))
                    .description());
        tray.handler = handler->get<std::uint64_t>();
    }

    TrayIconDesc desc;
    desc.icon = app.context().default_window_icon;
    if (auto icon = opts.find("icon"); icon != opts.end() && !icon->is_null()) {
        if (!icon->is_number_unsigned())
            return invoke.reject(
                invalid_arg(invoke, "options.icon", invalid_type(*icon, "an image resource id"))
                    .description());
        auto image = owned<Image>(app, invoke, icon->get<ResourceId>(), "an image");
        if (!image) return invoke.reject(image.error().description());
        desc.icon = **image;
    }
    std::optional<ResourceId> menu_rid;
    if (auto menu = opts.find("menu"); menu != opts.end() && !menu->is_null()) {
        auto rid = item_ref(invoke, *menu, "options.menu");
        if (!rid) return invoke.reject(rid.error().description());
        auto record = owned<MenuRecord>(app, invoke, *rid, "a menu");
        if (!record || (*record)->kind != ItemKind::Menu)
            return invoke.reject(record ? "resource " + std::to_string(*rid) + " is not a menu"
                                        : record.error().description());
        menu_rid = *rid;
    }
    if (!app.has_backend()) return invoke.reject("no display");

    auto rid = add_resource(app, invoke, TrayRecord{});
    if (!rid) return invoke.reject(rid.error().description());
    tray.id = id->value_or(std::to_string(*rid));
    desc.id = native_tray_id(*rid);
    desc.tooltip = tooltip->value_or("");
    desc.title = title->value_or("");
    desc.show_menu_on_left_click = left->value_or(true);
    if (menu_rid) {
        auto handle = build_menu(app, *menu_rid);
        if (!handle) {
            table(app).entries.erase(*rid);
            return invoke.reject(handle.error().description());
        }
        desc.menu = *handle;
        tray.menu = *handle;
        tray.menu_rid = menu_rid;
    }
    const ResourceId tray_rid = *rid;
    Status created = app.create_tray(desc, nullptr, [tray_rid](App& a, const TrayEvent& event) {
        on_native_tray_event(a, tray_rid, event);
    });
    if (!created) {
        if (tray.menu) app.backend().menu_release(*tray.menu);
        table(app).entries.erase(tray_rid);
        return invoke.reject(created.error().description());
    }
    const std::string page_id = tray.id;
    table(app).entries.at(tray_rid).value = std::move(tray);
    invoke.resolve(Json::array({tray_rid, page_id}));
}

// Takes a page tray off the desktop and out of the table. The icon goes even when the
// desktop reports a failure: nothing is left that could reach it again.
void remove_tray_icon(App& app, ResourceId rid) {
    auto& entries = table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end()) return;
    if (const auto* tray = std::get_if<TrayRecord>(&it->second.value); tray && app.has_backend()) {
        (void)app.remove_tray(native_tray_id(rid));
        if (tray->menu) app.backend().menu_release(*tray->menu);
    }
    entries.erase(it);
}

using TrayOp = std::function<Status(App&, Invoke&, ResourceId, TrayRecord&)>;

// A command on one of the calling page's tray icons, addressed by "rid"; answers null.
void tray_command(App& app, std::string_view name, TrayOp op) {
    app.register_command("plugin:tray|" + std::string(name),
                         [op = std::move(op)](App& a, Invoke& invoke) {
                             auto rid = unsigned_arg(invoke, "rid");
                             if (!rid) return invoke.reject(rid.error().description());
                             auto tray = owned<TrayRecord>(a, invoke, *rid, "a tray icon");
                             if (!tray) return invoke.reject(tray.error().description());
                             if (!a.has_backend()) return invoke.reject("no display");
                             answer(invoke, op(a, invoke, *rid, **tray));
                         });
}

// {"rid", "icon": image rid | null}: no icon shows the application's own.
Status set_tray_icon(App& app, Invoke& invoke, ResourceId rid, TrayRecord&) {
    const Json* icon = optional_arg(invoke, "icon");
    if (!icon)
        return app.backend().tray_set_icon(native_tray_id(rid), app.context().default_window_icon);
    if (!icon->is_number_unsigned())
        return invalid_arg(invoke, "icon", invalid_type(*icon, "an image resource id"));
    auto image = owned<Image>(app, invoke, icon->get<ResourceId>(), "an image");
    if (!image) return image.error();
    return app.backend().tray_set_icon(native_tray_id(rid), **image);
}

void register_tray_commands(App& app) {
    app.register_command("plugin:tray|new", create_tray_icon);
    app.register_command("plugin:tray|get_by_id", [](App& a, Invoke& invoke) {
        auto id = string_arg(invoke, "id");
        if (!id) return invoke.reject(id.error().description());
        for (const auto& [rid, resource] : table(a).entries) {
            if (resource.page != invoke.page()) continue;
            if (const auto* tray = std::get_if<TrayRecord>(&resource.value);
                tray && tray->id == *id)
                return invoke.resolve(rid);
        }
        invoke.resolve(nullptr);
    });
    // Icon files for the tray are never written: the icon travels as pixels on the bus.
    // Template icons belong to another desktop.
    for (std::string_view name : {"set_temp_dir_path", "set_icon_as_template"}) {
        app.register_command("plugin:tray|" + std::string(name), [](App& a, Invoke& invoke) {
            auto tray = owned_arg<TrayRecord>(a, invoke, "rid", "a tray icon");
            if (!tray) return invoke.reject(tray.error().description());
            invoke.resolve(nullptr);
        });
    }
    tray_command(app, "set_icon", set_tray_icon);
    tray_command(app, "set_icon_with_as_template", set_tray_icon);  // templates: no such thing
    tray_command(app, "set_menu", [](App& a, Invoke& invoke, ResourceId rid, TrayRecord&) {
        const Json* menu = optional_arg(invoke, "menu");
        std::optional<ResourceId> menu_rid;
        if (menu) {
            auto ref = item_ref(invoke, *menu, "menu");
            if (!ref) return Status(ref.error());
            auto record = owned<MenuRecord>(a, invoke, *ref, "a menu");
            if (!record) return Status(record.error());
            if ((*record)->kind != ItemKind::Menu)
                return Status(make_error("resource " + std::to_string(*ref) + " is not a menu"));
            menu_rid = *ref;
        }
        return install_tray_menu(a, rid, menu_rid);
    });
    tray_command(app, "set_tooltip", [](App& a, Invoke& invoke, ResourceId rid, TrayRecord&) {
        auto tooltip = optional_string_arg(invoke, "tooltip");
        if (!tooltip) return Status(tooltip.error());
        return a.backend().tray_set_tooltip(native_tray_id(rid), tooltip->value_or(""));
    });
    tray_command(app, "set_title", [](App& a, Invoke& invoke, ResourceId rid, TrayRecord&) {
        auto title = optional_string_arg(invoke, "title");
        if (!title) return Status(title.error());
        return a.backend().tray_set_title(native_tray_id(rid), title->value_or(""));
    });
    tray_command(app, "set_visible", [](App& a, Invoke& invoke, ResourceId rid, TrayRecord&) {
        auto visible = bool_arg(invoke, "visible");
        if (!visible) return Status(visible.error());
        return a.backend().tray_set_visible(native_tray_id(rid), *visible);
    });
    tray_command(app, "set_show_menu_on_left_click",
                 [](App& a, Invoke& invoke, ResourceId rid, TrayRecord&) {
                     auto on = bool_arg(invoke, "onLeft");
                     if (!on) return Status(on.error());
                     return a.backend().tray_set_show_menu_on_left_click(native_tray_id(rid), *on);
                 });
    // {"id"}: the calling page's tray icon of that id; none is no error.
    app.register_command("plugin:tray|remove_by_id", [](App& a, Invoke& invoke) {
        auto id = string_arg(invoke, "id");
        if (!id) return invoke.reject(id.error().description());
        std::optional<ResourceId> found;
        for (const auto& [rid, resource] : table(a).entries) {
            if (resource.page != invoke.page()) continue;
            if (const auto* tray = std::get_if<TrayRecord>(&resource.value);
                tray && tray->id == *id)
                found = rid;
        }
        if (found) remove_tray_icon(a, *found);
        invoke.resolve(nullptr);
    });
}

// ---- releasing -----------------------------------------------------------------------------

// The items below the menu or submenu `root` that only it holds: those that no menu outside
// its tree holds, directly or through an item kept for that reason.
std::vector<ResourceId> items_only_under(const ResourceTable& t, ResourceId root) {
    std::set<ResourceId> below;
    std::vector<ResourceId> todo{root};
    while (!todo.empty()) {
        const MenuRecord* menu = menu_record(t, todo.back());
        todo.pop_back();
        if (!menu) continue;
        for (ResourceId child : menu->items)
            if (child != root && menu_record(t, child) && below.insert(child).second)
                todo.push_back(child);
    }
    for (const auto& [rid, entry] : t.entries) {
        if (rid == root || below.count(rid)) continue;
        if (const auto* menu = std::get_if<MenuRecord>(&entry.value))
            for (ResourceId child : menu->items)
                if (below.count(child)) todo.push_back(child);
    }
    std::set<ResourceId> kept;
    while (!todo.empty()) {
        const ResourceId rid = todo.back();
        todo.pop_back();
        if (!kept.insert(rid).second) continue;
        if (const MenuRecord* menu = menu_record(t, rid))
            for (ResourceId child : menu->items)
                if (below.count(child)) todo.push_back(child);
    }
    std::vector<ResourceId> only;
    for (ResourceId rid : below)
        if (!kept.count(rid)) only.push_back(rid);
    return only;
}

// Takes one resource out of the table; a tray icon leaves the desktop. A menu bar or tray
// showing a released menu keeps it as it is; it is no longer rebuilt.
void release_resource(App& app, ResourceId rid) {
    auto& t = table(app);
    auto it = t.entries.find(rid);
    if (it == t.entries.end()) return;
    if (std::holds_alternative<TrayRecord>(it->second.value)) return remove_tray_icon(app, rid);
    for (auto& [other, entry] : t.entries)
        if (auto* tray = std::get_if<TrayRecord>(&entry.value); tray && tray->menu_rid == rid)
            tray->menu_rid.reset();
    for (auto shown = t.window_menus.begin(); shown != t.window_menus.end();) {
        if (shown->second.menu == rid) {
            if (app.has_backend()) app.backend().menu_release(shown->second.handle);
            shown = t.window_menus.erase(shown);
        } else {
            ++shown;
        }
    }
    t.entries.erase(rid);
}

// Closing a menu or submenu releases the items only it holds as well.
void close_resource(App& app, Invoke& invoke) {
    auto rid = unsigned_arg(invoke, "rid");
    if (!rid) return invoke.reject(rid.error().description());
    auto resource = owned_resource(app, invoke, *rid);
    if (!resource) return invoke.reject(resource.error().description());
    std::vector<ResourceId> released;
    if (const auto* menu = std::get_if<MenuRecord>(&(*resource)->value);
        menu && holds_items(menu->kind))
        released = items_only_under(table(app), *rid);
    released.push_back(*rid);
    for (ResourceId each : released)
        release_resource(app, each);
    invoke.resolve(nullptr);
}

// Everything the pages a page-gone report ends had made.
void release_pages(App& app, const std::string& webview, PageGeneration last) {
    std::vector<ResourceId> gone;
    for (const auto& [rid, entry] : table(app).entries)
        if (entry.page.gone_with(webview, last)) gone.push_back(rid);
    for (ResourceId rid : gone)
        release_resource(app, rid);
}

}  // namespace

std::string native_item_id(ResourceId rid) {
    return std::string(kItemPrefix) + std::to_string(rid);
}
std::string native_tray_id(ResourceId rid) {
    return std::string(kTrayPrefix) + std::to_string(rid);
}

void register_resource_commands(App& app) {
    app.manage(ResourceTable{});
    (void)app.on_menu_event(on_native_menu_event);
    app.on_page_gone(release_pages);
    register_image_commands(app);
    register_menu_commands(app);
    register_tray_commands(app);
    app.register_command("plugin:resources|close", close_resource);
}

}  // namespace corvala::commands
