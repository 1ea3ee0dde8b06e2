#include "shell/commands/commands.h"

#include "shell/commands/register.h"

namespace corvala::commands {

Service core() {
    Service service;
    service.name = "core";
    // Registering commands needs no toolkit: the single-instance decision still comes first.
    service.needs_backend = false;
    service.init = [](App& app) -> Status {
        register_event_commands(app);
        register_app_commands(app);
        register_window_commands(app);
        register_webview_commands(app);
        register_path_commands(app);
        register_resources_commands(app);
        register_image_commands(app);
        register_menu_commands(app);
        register_tray_commands(app);
        return {};
    };
    return service;
}

}  // namespace corvala::commands
