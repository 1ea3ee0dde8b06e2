// What the window and web-view commands share: the JSON forms of sizes, positions and
// monitors, backend answers as JSON, and commands addressed to one window or web view.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/app.h"

namespace corvala::commands {

Json to_json(PhysicalSize size);
Json to_json(PhysicalPosition position);
Json to_json(const Monitor& monitor);
Json to_json(const std::vector<Monitor>& monitors);

// A backend answer as a command's JSON value.
template <class T>
Result<Json> json_result(Result<T> result) {
    if (!result) return result.error();
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::string>)
        return Json(result.value());
    else
        return to_json(result.value());
}
Result<Json> json_result(const Status& status);

// The label a command addresses, or the error answer.
using Target = Result<std::string> (*)(App&, const Invoke&);
// {"label": <window label>}, the calling window when the label is absent; a label without a
// window is the error "window not found: <label>".
Result<std::string> target_window(App& app, const Invoke& invoke);

using WindowOp = std::function<Result<Json>(App&, Invoke&, const std::string& label)>;

// Registers "plugin:<service>|<name>": `op` on the label `target` reads, its value the answer.
void window_command(App& app, std::string_view name, WindowOp op, Target target = target_window,
                    std::string_view service = "window");

}  // namespace corvala::commands
