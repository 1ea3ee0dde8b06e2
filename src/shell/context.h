// The generated context: the compiled-in configuration, the capability checks resolved from
// it and the default window icon. The application object holds it; a backend receives it at
// init and needs nothing else of the application.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/types.h"

namespace corvala {

// A function the page bridge offers as window.__CORVALA__.client.<name>(…) for one of the
// client's own commands: its arguments, in order, become the call's members `parameters`.
struct PageHelper {
    std::string name;
    std::string command;
    std::vector<std::string> parameters;
};

// Where pages come from and how the backend serves its own: the product's origins, the local
// asset origin of the loading page and the schemes it registers.
struct Origins {
    // The product's origins in their serialized form ("https://corvala.app"): what a page's
    // origin is compared with. A setting that is no URL (or opaque) is left out.
    std::vector<std::string> product;
    // The remote origin as configured; the local origin's addresses other than the loading
    // page's go to the same path there.
    std::string remote;
    // The local asset origin ("corvala-app://localhost") and its scheme.
    std::string local;
    std::string asset_scheme;
    // The scheme of page calls, answered on the host "localhost".
    std::string ipc_scheme;
};

// How web content is rendered: composited and painted on the GPU, or on the CPU, where there
// is no GPU and GL would be Mesa's software rasteriser.
enum class Rendering { Gpu, Cpu };

// The compiled-in configuration and what the generated context builder derives from it.
struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> deep_link_schemes;
    // The client's own commands as the page bridge offers them.
    std::vector<PageHelper> page_helpers;
    Origins origins;
    // The user's cache home, for the programs the client starts, when the process runs with a
    // cache home of the client's own (it is the engine's cache folder then); empty otherwise.
    std::string users_cache_home;
    // For developers: every page's context menu offers the web inspector (off by default).
    bool web_inspector = false;
    Rendering rendering = Rendering::Gpu;
    // Why, when it is worth a line on stderr (the CPU path, or a path the user forced).
    std::string rendering_note;
};

// The capability checks of every page call, resolved once at start.
struct PermissionCheck {
    // Whether `command` may be called from a page of `origin` in window `window_label`.
    std::function<Status(std::string_view command, std::string_view window_label,
                         std::string_view origin)>
        check_call;
    // Whether page calls are heard at all from a frame of `origin` in window `window_label`
    // whose top-level document is of `top_origin`.
    std::function<Status(std::string_view window_label, std::string_view origin,
                         std::string_view top_origin)>
        check_caller;
    // Whether the opener may open `url` for a page.
    std::function<Status(std::string_view url)> check_opener_url;
};

struct Context {
    Config config;
    PermissionCheck permissions;
    Image default_window_icon;
};

}  // namespace corvala
