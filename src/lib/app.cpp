#include "lib/app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "corvala/settings.h"
#include "lib/commands.h"
#include "lib/hotkey.h"
#include "lib/launch.h"
#include "lib/main_window.h"
#include "lib/rendering.h"
#include "lib/startup.h"
#include "menu/zoom.h"
#include "shell/assets/assets.h"
#include "shell/cache_home.h"
#include "shell/capability/capability.h"
#include "shell/commands/commands.h"
#include "shell/fatal.h"
#include "shell/services/services.h"
#include "shell/url/url.h"
#include "shell/window_state/window_state.h"

namespace corvala {

namespace {

constexpr const char* kBrowserArgs =
    "--force_high_performance_gpu --ignore-gpu-blocklist --enable-gpu-rasterization "
    "--enable-zero-copy --enable-features=CanvasOopRasterization";

WindowConfig main_window_config() {
    WindowConfig window;
    window.label = kMainWindowLabel;
    window.title = settings::kProductName;
    window.url = "index.html";
    window.width = 1440;
    window.height = 900;
    window.min_width = 1024;
    window.min_height = 640;
    window.center = true;
    window.visible = true;
    window.focus = true;
    window.resizable = window.maximizable = window.minimizable = window.closable = true;
    window.decorations = true;
    window.theme = Theme::Dark;
    window.zoom_hotkeys = false;
    window.drag_drop = true;
    window.browser_args = kBrowserArgs;
    return window;
}

Origins compiled_in_origins() {
    Origins origins;
    for (const char* setting :
         {settings::kRemoteOrigin, settings::kWwwOrigin, settings::kStaffOrigin}) {
        // In serialized form, so that "https://Corvala.app/" set by an operator still matches.
        const auto parsed = url::parse(setting);
        if (!parsed) continue;
        std::string origin = parsed->origin();
        if (origin != "null") origins.product.push_back(std::move(origin));
    }
    origins.remote = settings::kRemoteOrigin;
    origins.local = settings::kLocalOrigin;
    origins.asset_scheme = settings::kAssetScheme;
    origins.ipc_scheme = settings::kIpcScheme;
    return origins;
}

struct Worker {
    const std::function<Result<Context>()>* generator;
    std::optional<Result<Context>> result;
};

void* run_worker(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    try {
        worker->result.emplace((*worker->generator)());
    } catch (const std::exception& e) {
        worker->result.emplace(make_error(e.what()));
    } catch (...) {
        worker->result.emplace(make_error("the context builder failed"));
    }
    return nullptr;
}

}  // namespace

Result<Context> generate_context() {
    Context context;
    context.config.product_name = settings::kProductName;
    context.config.version = settings::kVersion;
    context.config.identifier = settings::kAppIdentifier;
    context.config.deep_link_schemes = {settings::kDeepLinkScheme};
    context.config.page_helpers = own_page_helpers();
    context.config.windows = {main_window_config()};
    context.config.origins = compiled_in_origins();
    // The developers' switch for the web inspector: CORVALA_INSPECTOR=1, nothing else.
    const char* inspector = std::getenv("CORVALA_INSPECTOR");
    context.config.web_inspector = inspector && std::string_view(inspector) == "1";
    // The command line was checked before the context is made: an unreadable one is "auto".
    const auto request = rendering::request_from_args(services::process_arguments());
    const rendering::Choice choice =
        rendering::choose(request ? *request : rendering::Request::Auto, rendering::probe());
    context.config.rendering = choice.path;
    if (choice.path == Rendering::Cpu || (request && *request != rendering::Request::Auto))
        context.config.rendering_note = choice.reason;
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) {
        if (auto users = cache_home::users(cache, settings::kAppIdentifier))
            context.config.users_cache_home = std::move(*users);
    }

    auto capability = capability::main_capability();
    if (!capability) return make_error("capability main: " + capability.error().description());
    auto resolved = capability::resolve(*capability, own_command_names());
    if (!resolved) return make_error("capability main: " + resolved.error().description());
    auto shared = std::make_shared<const capability::Resolved>(std::move(resolved.value()));
    context.permissions.check_call =
        [shared](std::string_view command, std::string_view window_label, std::string_view origin) {
            return capability::check(*shared, command, window_label,
                                     capability::Caller{std::string(origin)});
        };
    context.permissions.check_caller = [shared](std::string_view window_label,
                                                std::string_view origin,
                                                std::string_view top_origin) {
        return capability::check_caller(*shared, window_label,
                                        capability::Caller{std::string(origin)},
                                        capability::Caller{std::string(top_origin)});
    };
    context.permissions.check_opener_url = [shared](std::string_view url) {
        return capability::check_opener_url(*shared, url);
    };

    const assets::Icon icon = assets::default_window_icon();
    context.default_window_icon.width = icon.width;
    context.default_window_icon.height = icon.height;
    context.default_window_icon.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    return context;
}

Result<Context> generate_context_on_worker(const std::function<Result<Context>()>& generator) {
    Worker worker{&generator, std::nullopt};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
        pthread_t thread;
        if (rc == 0) rc = pthread_create(&thread, &attr, run_worker, &worker);
        pthread_attr_destroy(&attr);
        if (rc == 0) rc = pthread_join(thread, nullptr);
    }
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    return std::move(*worker.result);
}

Builder make_builder(std::vector<std::string> argv) {
    Builder builder;
    builder.plugin(services::single_instance(on_second_instance, argv))
        .plugin(commands::core())
        .plugin(services::window_state(window_state::kTrackedStates, window_state::kStateFileName))
        .plugin(services::dialog())
        .plugin(services::notification())
        .plugin(services::clipboard())
        .plugin(services::opener())
        .plugin(services::deep_link(argv))
        .plugin(services::autostart({"--autostart"}))
        .plugin(services::global_shortcut(on_record_hotkey))
        .manage(ZoomState(kZoomReset))
        .invoke_handler(handle_command)
        .setup([hotkey = recording_hotkey()](App& app) { return startup_sequence(app, hotkey); });
    return builder;
}

std::unique_ptr<App> build_desktop_app(std::vector<std::string> argv, BackendFactory backend,
                                       const std::function<Result<Context>()>& generator) {
    Builder builder = make_builder(std::move(argv));
    builder.backend(std::move(backend));
    // A second launch hands over in the first service and never makes the context.
    auto app = builder.build([&generator] { return generate_context_on_worker(generator); });
    if (!app && app.error().exit_status != 0) {
        std::fprintf(stderr, "corvala: %s\n", app.error().description().c_str());
        std::fflush(nullptr);
        _exit(app.error().exit_status);
    }
    if (!app)
        fatal("error while running the Corvala desktop application: " + app.error().description());
    return std::move(app.value());
}

void run_desktop_app_with(BackendFactory backend) {
    std::vector<std::string> argv = services::process_arguments();
    if (auto text = command_line_text(argv)) {
        // A full or closed standard output is the one way this can fail; say so in the status.
        const bool written = std::fputs(text->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        if (!written) std::fputs("corvala_desktop: cannot write to standard output\n", stderr);
        _exit(written ? 0 : 1);
    }
    if (auto request = rendering::request_from_args(argv); !request) {
        std::fprintf(stderr, "corvala_desktop: %s\n", request.error().description().c_str());
        std::fflush(nullptr);
        _exit(2);
    }
    // Before any thread: it sets an environment variable.
    cache_home::use_own(settings::kAppIdentifier);
    std::unique_ptr<App> app = build_desktop_app(std::move(argv), std::move(backend));
    const int code = app->run();
    // The services have saved what they keep at the loop's end; nothing else needs tearing
    // down, and the backend's threads must not see static destructors run under them.
    std::fflush(nullptr);
    _exit(code);
}

void run_desktop_app() {
    run_desktop_app_with(services::load_gtk_backend);
}

}  // namespace corvala
