// "plugin:tray|…": tray icons a page creates, kept in the resource table; their clicks and
// pointer moves go back to the page.
#include <memory>
#include <optional>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/register.h"
#include "shell/commands/resources.h"
#include "shell/commands/shown_menus.h"

namespace corvala::commands {

namespace {

// The app event a page receives for its tray icons when it gave no handler.
constexpr std::string_view kTrayEvent = "corvala:tray-event";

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
    auto& entries = resource_table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end()) return;
    auto* tray = std::get_if<TrayRecord>(&it->second.value);
    if (!tray) return;
    // A click is a press in the page that made the icon, before the page hears of it; the
    // pointer passing over it is not.
    const bool click =
        event.kind == TrayEvent::Kind::Click || event.kind == TrayEvent::Kind::DoubleClick;
    if (click && app.has_backend()) app.backend().note_user_activation(it->second.page.webview);
    deliver_to_page(app, it->second, tray->handler, kTrayEvent,
                    {{"id", tray->id},
                     {"rid", rid},
                     {"type", tray_event_type(event.kind)},
                     {"button", button_name(event.button)},
                     {"buttonState", event.state == ButtonState::Down ? "Down" : "Up"}});
}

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
            resource_table(app).entries.erase(*rid);
            return invoke.reject(handle.error().description());
        }
        desc.menu = *handle;
        tray.menu = *handle;
        tray.menu_rid = menu_rid;
    }
    const ResourceId tray_rid = *rid;
    const std::string page_id = tray.id;
    resource_table(app).entries.at(tray_rid).value = std::move(tray);
    // Answered once the desktop has taken the icon; without a tray host the icon goes again
    // and the page is told why.
    struct Answer {
        Invoke invoke;
        bool made = false;                    // create_tray has returned
        bool refused = false;                 // create_tray failed: answered already
        std::optional<Result<Json>> outcome;  // the desktop's, when it came before that
    };
    auto answer = std::make_shared<Answer>(Answer{std::move(invoke), false, false, std::nullopt});
    auto finish = [&app, answer, tray_rid, page_id](Result<Json> outcome) {
        if (outcome) return answer->invoke.resolve(Json::array({tray_rid, page_id}));
        release_resource(app, tray_rid);
        answer->invoke.reject("no tray host on the desktop: " + outcome.error().description());
    };
    desc.ready_request = app.begin_async(
        [answer, finish](Result<Json> outcome) {
            if (answer->refused) return;
            if (answer->made) return finish(std::move(outcome));
            answer->outcome = std::move(outcome);
        },
        answer->invoke.page());
    Status created = app.create_tray(desc, nullptr, [tray_rid](App& a, const TrayEvent& event) {
        on_native_tray_event(a, tray_rid, event);
    });
    answer->made = true;
    if (!created) {
        answer->refused = true;
        app.on_async_result(*desc.ready_request, created.error());  // ends the request
        auto& entries = resource_table(app).entries;
        if (auto it = entries.find(tray_rid); it != entries.end()) {
            if (const auto* made = std::get_if<TrayRecord>(&it->second.value); made && made->menu)
                app.backend().menu_release(*made->menu);
            entries.erase(it);
        }
        return answer->invoke.reject(created.error().description());
    }
    if (answer->outcome) finish(std::move(*answer->outcome));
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

}  // namespace

void register_tray_commands(App& app) {
    app.register_command("plugin:tray|new", create_tray_icon);
    app.register_command("plugin:tray|get_by_id", [](App& a, Invoke& invoke) {
        auto id = string_arg(invoke, "id");
        if (!id) return invoke.reject(id.error().description());
        for (const auto& [rid, resource] : resource_table(a).entries) {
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
        for (const auto& [rid, resource] : resource_table(a).entries) {
            if (resource.page != invoke.page()) continue;
            if (const auto* tray = std::get_if<TrayRecord>(&resource.value);
                tray && tray->id == *id)
                found = rid;
        }
        if (found) release_resource(a, *found);
        invoke.resolve(nullptr);
    });
}

}  // namespace corvala::commands
