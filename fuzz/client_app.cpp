#include "client_app.h"

#include <stdlib.h>

#include <string>

#include "check.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "lib/hotkey.h"
#include "lib/startup.h"
#include "menu/zoom.h"
#include "shell/commands/commands.h"
#include "shell/services/services.h"
#include "shell/window_state/window_state.h"

namespace corvala::fuzz {

namespace {

void use_private_folders() {
    static const bool done = [] {
        char base[] = "/tmp/corvala-fuzz-XXXXXX";
        require(::mkdtemp(base) != nullptr, "mkdtemp");
        const std::string home = base;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        return true;
    }();
    (void)done;
}

}  // namespace

std::unique_ptr<App> start_client_app() {
    use_private_folders();
    auto context = generate_context();
    require(context.ok(), "no context");
    Builder builder;
    builder.plugin(commands::core())
        .plugin(services::window_state(window_state::kTrackedStates, window_state::kStateFileName))
        .plugin(services::dialog())
        .plugin(services::notification())
        .plugin(services::clipboard())
        .plugin(services::opener())
        .plugin(services::deep_link({"corvala_desktop"}))
        .plugin(services::autostart({"--autostart"}))
        .plugin(services::global_shortcut(on_record_hotkey))
        .manage(ZoomState(kZoomReset))
        .invoke_handler(handle_command)
        .backend([] {
            return Result<std::unique_ptr<Backend>>(std::make_unique<headless::HeadlessBackend>());
        })
        .setup([](App& app) { return startup_sequence(app, recording_hotkey()); });
    auto app = builder.build(std::move(context.value()));
    require(app.ok(), "the application does not build");
    require(app.value()->run() == 0, "the application does not run");
    headless_of(*app.value()).clear_log();
    return std::move(app.value());
}

}  // namespace corvala::fuzz
