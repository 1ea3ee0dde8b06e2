// Everything the client's features do to the main window "main": bring it to the front, run
// scripts in its web view, and tell its page to start or stop recording.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace corvala {

// The label of the client's one window.
inline constexpr const char* kMainWindowLabel = "main";

// The main window, when there is one.
std::optional<WebviewWindow> main_window(App& app);

// Shows, un-minimises and focuses `window`, in that order, ignoring each failure.
void bring_to_front(WebviewWindow& window);
// bring_to_front on the main window, when there is one.
void show_main_window(App& app);

// Evaluates `script` in the main web view, when there is one, ignoring a failure.
void eval_in_main_window(App& app, std::string_view script);

// Moves `window` to `path` (beginning with "/") of the remote origin. While the window shows a
// page of the remote origin, by `in_page`, a navigation script run in that page, whose unload
// handlers guard unsaved work, or, when that page is stuck, by the engine (see
// Backend::navigate); on the loading page the same way (the local origin sends its
// other addresses to the remote origin, in the loading page's history entry). On any other
// page (another site a sign-in led to, a panel standing at another site's address) the
// address is loaded from outside the page instead: no script runs in that page, the product
// gets no Referer from it, and the path never resolves against its site.
void open_remote_path(WebviewWindow& window, std::string_view path, std::string_view in_page);
// A destination of the menus: `path` of the remote origin in the main window, when there is
// one (in the page by the relative navigation script).
void go_to_remote_path(App& app, std::string_view path);
// Reloads the main web view's page, when there is one, ignoring a failure: by the page's own
// script while it answers, by the engine when it is stuck (see Backend::navigate).
void reload_main_window(App& app);

// Scripts evaluated in the main web view.
std::string navigation_script(std::string_view path);
std::string language_switch_script(std::string_view code);
inline constexpr std::string_view kReloadScript = "window.location.reload()";
inline constexpr std::string_view kSignOutScript =
    "fetch('/api/auth/logout',{method:'POST',credentials:'include'}).catch(function(){})."
    "finally(function(){try{localStorage.removeItem('user_profile_cache')}catch(e){}"
    "window.location.assign('/login')})";

// Emits "record-toggle" with payload null to every native and page listener.
Status emit_record_toggle(App& app);

}  // namespace corvala
