// "plugin:webview|…": each window holds exactly one web view with the window's label.
#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/register.h"
#include "shell/commands/window_target.h"

namespace corvala::commands {

namespace {

// A web view is addressed like a window ({"label"}, the caller's own by default); each
// window holds exactly one web view with the window's label.
Result<std::string> target_webview(App& app, const Invoke& invoke) {
    auto label = optional_string_arg(invoke, "label");
    if (!label) return label.error();
    std::string webview = label->value_or(invoke.webview_label());
    if (!app.has_backend() || !app.backend().has_window(webview))
        return make_error("webview not found: " + webview);
    return webview;
}

}  // namespace

void register_webview_commands(App& app) {
    app.register_command("plugin:webview|get_all_webviews", [](App& a, Invoke& invoke) {
        Json list = Json::array();
        if (a.has_backend())
            for (const std::string& label : a.backend().window_labels())
                list.push_back({{"label", label}, {"windowLabel", label}});
        invoke.resolve(std::move(list));
    });
    // The web view fills its window's content area.
    window_command(
        app, "webview_position",
        [](App&, Invoke&, const std::string&) -> Result<Json> {
            return to_json(PhysicalPosition{0, 0});
        },
        target_webview, "webview");
    window_command(
        app, "webview_size",
        [](App& a, Invoke&, const std::string& label) {
            return json_result(a.backend().inner_size(label));
        },
        target_webview, "webview");
    window_command(
        app, "internal_toggle_devtools",
        [](App& a, Invoke&, const std::string& label) {
            return json_result(a.backend().toggle_devtools(label));
        },
        target_webview, "webview");
}

}  // namespace corvala::commands
