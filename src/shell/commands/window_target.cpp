#include "shell/commands/window_target.h"

#include "shell/args.h"

namespace corvala::commands {

Json to_json(PhysicalSize size) {
    return {{"width", size.width}, {"height", size.height}};
}
Json to_json(PhysicalPosition position) {
    return {{"x", position.x}, {"y", position.y}};
}

Json to_json(const Monitor& monitor) {
    return {{"name", monitor.name},
            {"position", to_json(monitor.position)},
            {"size", to_json(monitor.size)},
            {"scaleFactor", monitor.scale_factor}};
}

Json to_json(const std::vector<Monitor>& monitors) {
    Json list = Json::array();
    for (const Monitor& monitor : monitors)
        list.push_back(to_json(monitor));
    return list;
}

Result<Json> json_result(const Status& status) {
    if (!status) return status.error();
    return Json(nullptr);
}

Result<std::string> target_window(App& app, const Invoke& invoke) {
    auto label = window_label_arg(invoke);
    if (!label) return label.error();
    if (!app.has_backend() || !app.backend().has_window(*label))
        return make_error("window not found: " + *label);
    return label;
}

void window_command(App& app, std::string_view name, WindowOp op, Target target,
                    std::string_view service) {
    std::string full = "plugin:" + std::string(service) + "|" + std::string(name);
    app.register_command(std::move(full), [op = std::move(op), target](App& a, Invoke& invoke) {
        auto label = target(a, invoke);
        if (!label) return invoke.reject(label.error().description());
        auto result = op(a, invoke, *label);
        if (!result) return invoke.reject(result.error().description());
        invoke.resolve(std::move(result.value()));
    });
}

}  // namespace corvala::commands
