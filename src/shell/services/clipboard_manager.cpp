// "plugin:clipboard-manager|…": the clipboard's text.
#include "shell/services/services.h"

#include <memory>

#include "shell/args.h"

namespace corvala::services {

Service clipboard() {
    Service service;
    service.name = "clipboard-manager";
    service.init = [](App& self) -> Status {
        // Answered when the program owning the clipboard answers, or when the backend gives
        // up on it; a page that goes first takes its read with it.
        self.register_command("plugin:clipboard-manager|read_text", [](App& app, Invoke& invoke) {
            auto pending = std::make_shared<Invoke>(std::move(invoke));
            const std::uint64_t request = app.begin_async(
                [pending](Result<Json> text) {
                    if (!text) return pending->reject(text.error().description());
                    pending->resolve(std::move(text.value()));
                },
                pending->page());
            app.backend().clipboard_read_text(request);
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
