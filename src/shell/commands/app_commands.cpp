#include "corvala/settings.h"
#include "shell/app.h"
#include "shell/commands/register.h"

namespace corvala::commands {

void register_app_commands(App& app) {
    app.register_command("plugin:app|version", [](App& a, Invoke& invoke) {
        invoke.resolve(a.context().config.version);
    });
    app.register_command("plugin:app|name", [](App& a, Invoke& invoke) {
        invoke.resolve(a.context().config.product_name);
    });
    app.register_command("plugin:app|identifier", [](App& a, Invoke& invoke) {
        invoke.resolve(a.context().config.identifier);
    });
    app.register_command("plugin:app|shell_version",
                         [](App&, Invoke& invoke) { invoke.resolve(settings::kVersion); });
    // Installed from a distribution package or run from a build tree: a plain executable.
    app.register_command("plugin:app|bundle_type",
                         [](App&, Invoke& invoke) { invoke.resolve("deb"); });
    app.register_command("plugin:app|supports_multiple_windows",
                         [](App&, Invoke& invoke) { invoke.resolve(false); });
    // Application lifecycle listeners (back button, resume) belong to mobile systems: the
    // registration is accepted and nothing is ever reported.
    app.register_command("plugin:app|register_listener",
                         [](App&, Invoke& invoke) { invoke.resolve(nullptr); });
    app.register_command("plugin:app|remove_listener",
                         [](App&, Invoke& invoke) { invoke.resolve(nullptr); });
}

}  // namespace corvala::commands
