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

// The compiled-in configuration and what the generated context builder derives from it.
struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> deep_link_schemes;
    // The client's own commands as the page bridge offers them.
    std::vector<PageHelper> page_helpers;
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
