// The system-wide hotkey service.
#include "shell/services/services.h"

namespace corvala::services {

Service global_shortcut(ShortcutHandler handler) {
    Service service;
    service.name = "global-shortcut";
    service.init = [handler = std::move(handler)](App& self) -> Status {
        // Copied, not moved: the captured handler is const inside this lambda.
        self.shortcut_handler = handler;
        return {};
    };
    return service;
}

// Without a backend, done is called at once with the error, before this function returns;
// otherwise the backend takes it over.
void register_shortcut(App& app, const Shortcut& shortcut, std::function<void(Status)> done) {
    if (!app.has_backend()) return done(make_error("no backend"));
    app.backend().register_shortcut(shortcut, std::move(done));
}

}  // namespace corvala::services
