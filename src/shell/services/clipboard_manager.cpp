// "plugin:clipboard-manager|…": the clipboard's text.
#include "shell/services/services.h"

#include "shell/args.h"

namespace corvala::services {

// Init only registers the two commands; the clipboard itself is touched when a page invokes one of
// them.
Service clipboard() {
    Service service;
    service.name = "clipboard-manager";
    service.init = [](App& self) -> Status {
        self.register_command("plugin:clipboard-manager|read_text", [](App& app, Invoke& invoke) {
            // A failed read is passed to the page as a rejection with the backend's description,
            // so it cannot be mistaken for an empty clipboard.
            auto text = app.backend().clipboard_read_text();
            if (!text) return invoke.reject(text.error().description());
            invoke.resolve(std::move(text.value()));
        });
        self.register_command("plugin:clipboard-manager|write_text", [](App& app, Invoke& invoke) {
            auto text = string_arg(invoke, "text");
            if (!text) return invoke.reject(text.error().description());
            answer(invoke, app.backend().clipboard_write_text(*text));
        });
        return {};
    };
    return service;
}

}  // namespace corvala::services
