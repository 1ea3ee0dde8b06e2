// "plugin:window|…". A window command addresses {"label": <window label>}, the
// calling window when the label is absent; a label without a window is the error answer
// "window not found: <label>". Sizes and positions are physical pixels.
#include <cmath>
#include <functional>
#include <string>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/register.h"
#include "shell/commands/window_target.h"

namespace corvala::commands {

namespace {

bool contains(const Monitor& monitor, double x, double y) {
    return x >= monitor.position.x && y >= monitor.position.y &&
           x < static_cast<double>(monitor.position.x) + monitor.size.width &&
           y < static_cast<double>(monitor.position.y) + monitor.size.height;
}

// The monitor holding the point, or null.
Result<Json> monitor_at(Backend& backend, double x, double y) {
    auto monitors = backend.monitors();
    if (!monitors) return monitors.error();
    for (const Monitor& monitor : *monitors)
        if (contains(monitor, x, y)) return to_json(monitor);
    return Json(nullptr);
}

const WindowConfig* configured(const App& app, const std::string& label) {
    for (const WindowConfig& window : app.context().config.windows)
        if (window.label == label) return &window;
    return nullptr;
}

// The flags a window was built with: fixed for its lifetime, since no page may change them.
bool configured_flag(const App& app, const std::string& label, bool WindowConfig::*flag) {
    const WindowConfig* window = configured(app, label);
    return window ? window->*flag : WindowConfig{}.*flag;
}

// A query that is one backend call.
template <class T>
void backend_query(App& app, std::string_view name, Result<T> (Backend::*query)(std::string_view)) {
    window_command(app, name, [query](App& a, Invoke&, const std::string& label) {
        return json_result((a.backend().*query)(label));
    });
}

void flag_query(App& app, std::string_view name, bool WindowConfig::*flag) {
    window_command(app, name, [flag](App& a, Invoke&, const std::string& label) -> Result<Json> {
        return Json(configured_flag(a, label, flag));
    });
}

void register_window_queries(App& app) {
    app.register_command("plugin:window|get_all_windows", [](App& a, Invoke& invoke) {
        Json labels = Json::array();
        if (a.has_backend())
            for (const std::string& label : a.backend().window_labels())
                labels.push_back(label);
        invoke.resolve(std::move(labels));
    });
    backend_query(app, "scale_factor", &Backend::scale_factor);
    backend_query(app, "inner_position", &Backend::inner_position);
    backend_query(app, "outer_position", &Backend::outer_position);
    backend_query(app, "inner_size", &Backend::inner_size);
    backend_query(app, "outer_size", &Backend::outer_size);
    backend_query(app, "is_fullscreen", &Backend::is_fullscreen);
    backend_query(app, "is_minimized", &Backend::is_minimized);
    backend_query(app, "is_maximized", &Backend::is_maximized);
    backend_query(app, "is_focused", &Backend::is_focused);
    backend_query(app, "is_decorated", &Backend::is_decorated);
    backend_query(app, "is_visible", &Backend::is_visible);
    backend_query(app, "is_always_on_top", &Backend::is_always_on_top);
    backend_query(app, "title", &Backend::title);
    flag_query(app, "is_resizable", &WindowConfig::resizable);
    flag_query(app, "is_maximizable", &WindowConfig::maximizable);
    flag_query(app, "is_minimizable", &WindowConfig::minimizable);
    flag_query(app, "is_closable", &WindowConfig::closable);
    window_command(app, "is_enabled",
                   [](App&, Invoke&, const std::string&) -> Result<Json> { return Json(true); });
    window_command(app, "theme", [](App& a, Invoke&, const std::string& label) -> Result<Json> {
        auto theme = a.backend().theme(label);
        if (!theme) return theme.error();
        return Json(*theme == Theme::Dark ? "dark" : "light");
    });
    // The monitor holding the window's centre.
    window_command(app, "current_monitor",
                   [](App& a, Invoke&, const std::string& label) -> Result<Json> {
                       auto position = a.backend().outer_position(label);
                       if (!position) return position.error();
                       auto size = a.backend().outer_size(label);
                       if (!size) return size.error();
                       return monitor_at(a.backend(), position->x + size->width / 2.0,
                                         position->y + size->height / 2.0);
                   });
    // Concepts of mobile systems: nothing on this desktop.
    window_command(app, "activity_name",
                   [](App&, Invoke&, const std::string&) -> Result<Json> { return Json(nullptr); });
    window_command(app, "scene_identifier",
                   [](App&, Invoke&, const std::string&) -> Result<Json> { return Json(nullptr); });

    // Queries of the desktop rather than of one window.
    app.register_command("plugin:window|primary_monitor", [](App& a, Invoke& invoke) {
        if (!a.has_backend()) return invoke.reject("no display");
        auto monitor = a.backend().primary_monitor();
        if (!monitor) return invoke.resolve(nullptr);  // a display without a primary monitor
        invoke.resolve(to_json(*monitor));
    });
    app.register_command("plugin:window|available_monitors", [](App& a, Invoke& invoke) {
        if (!a.has_backend()) return invoke.reject("no display");
        answer(invoke, a.backend().monitors(),
               [](const std::vector<Monitor>& monitors) { return to_json(monitors); });
    });
    app.register_command("plugin:window|monitor_from_point", [](App& a, Invoke& invoke) {
        if (!a.has_backend()) return invoke.reject("no display");
        auto x = number_arg(invoke, "x");
        if (!x) return invoke.reject(x.error().description());
        auto y = number_arg(invoke, "y");
        if (!y) return invoke.reject(y.error().description());
        auto monitor = monitor_at(a.backend(), *x, *y);
        if (!monitor) return invoke.reject(monitor.error().description());
        invoke.resolve(std::move(monitor.value()));
    });
    app.register_command("plugin:window|cursor_position", [](App& a, Invoke& invoke) {
        if (!a.has_backend()) return invoke.reject("no display");
        answer(invoke, a.backend().cursor_position(),
               [](PhysicalPosition position) { return to_json(position); });
    });
}

// The seven actions pages are granted; moving, resizing, showing, hiding, closing and
// pinning windows are not registered at all.
void register_window_actions(App& app) {
    window_command(app, "maximize", [](App& a, Invoke&, const std::string& label) {
        return json_result(a.backend().maximize(label));
    });
    window_command(app, "minimize", [](App& a, Invoke&, const std::string& label) {
        return json_result(a.backend().minimize(label));
    });
    window_command(app, "unmaximize", [](App& a, Invoke&, const std::string& label) {
        return json_result(a.backend().unmaximize(label));
    });
    window_command(app, "internal_toggle_maximize",
                   [](App& a, Invoke&, const std::string& label) -> Result<Json> {
                       auto maximized = a.backend().is_maximized(label);
                       if (!maximized) return maximized.error();
                       if (*maximized) return json_result(a.backend().unmaximize(label));
                       if (!configured_flag(a, label, &WindowConfig::maximizable))
                           return Json(nullptr);
                       return json_result(a.backend().maximize(label));
                   });
    window_command(app, "set_focus", [](App& a, Invoke&, const std::string& label) {
        return json_result(a.backend().set_focus(label));
    });
    window_command(app, "set_fullscreen",
                   [](App& a, Invoke& invoke, const std::string& label) -> Result<Json> {
                       auto on = bool_arg(invoke, "value");
                       if (!on) return on.error();
                       return json_result(a.backend().set_fullscreen(label, *on));
                   });
    window_command(app, "set_title",
                   [](App& a, Invoke& invoke, const std::string& label) -> Result<Json> {
                       auto title = string_arg(invoke, "value");
                       if (!title) return title.error();
                       return json_result(a.backend().set_title(label, *title));
                   });
    window_command(app, "start_dragging", [](App& a, Invoke&, const std::string& label) {
        return json_result(a.backend().start_dragging(label));
    });
}

}  // namespace

void register_window_commands(App& app) {
    register_window_queries(app);
    register_window_actions(app);
}

}  // namespace corvala::commands
