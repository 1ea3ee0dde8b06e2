// "plugin:event|…": application events pages listen to and emit.
#include <algorithm>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/register.h"

namespace corvala::commands {

namespace {

// Event names are 1 to kMaxEventName bytes of letters, digits and "-", "/", ":", "_".
constexpr std::size_t kMaxEventName = 256;

bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxEventName) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Result<std::string> event_arg(const Invoke& invoke) {
    auto name = string_arg(invoke, "event");
    if (!name) return name;
    if (!valid_event_name(*name))
        return invalid_arg(invoke, "event",
                           "event names are 1 to " + std::to_string(kMaxEventName) +
                               " bytes of letters, digits, '-', '/', ':' and '_'");
    return name;
}

Json payload_arg(const Invoke& invoke) {
    auto it = invoke.args().find("payload");
    return it == invoke.args().end() ? Json(nullptr) : *it;
}

}  // namespace

void register_event_commands(App& app) {
    app.register_command("plugin:event|listen", [](App& a, Invoke& invoke) {
        auto name = event_arg(invoke);
        if (!name) return invoke.reject(name.error().description());
        auto handler = unsigned_arg(invoke, "handler");
        if (!handler) return invoke.reject(handler.error().description());
        invoke.resolve(a.listen_from_page(invoke, std::move(*name), *handler));
    });
    app.register_command("plugin:event|unlisten", [](App& a, Invoke& invoke) {
        auto id = unsigned_arg(invoke, "eventId");
        if (!id) return invoke.reject(id.error().description());
        // A page may drop only its own listeners.
        a.unlisten_from_page(*id, invoke.webview_label());
        invoke.resolve(nullptr);
    });
    app.register_command("plugin:event|emit", [](App& a, Invoke& invoke) {
        auto name = event_arg(invoke);
        if (!name) return invoke.reject(name.error().description());
        (void)a.emit(*name, payload_arg(invoke));
        invoke.resolve(nullptr);
    });
    app.register_command("plugin:event|emit_to", [](App& a, Invoke& invoke) {
        auto name = event_arg(invoke);
        if (!name) return invoke.reject(name.error().description());
        auto target = invoke.args().find("target");
        std::string label;
        if (target != invoke.args().end() && target->is_string()) {
            label = target->get<std::string>();
        } else if (target != invoke.args().end() && target->is_object() &&
                   target->contains("label") && (*target)["label"].is_string()) {
            label = (*target)["label"].get<std::string>();
        } else {
            return invoke.reject(
                invalid_arg(invoke, "target", "expected a window label").description());
        }
        (void)a.emit_to(label, *name, payload_arg(invoke));
        invoke.resolve(nullptr);
    });
}

}  // namespace corvala::commands
