// Moving the main window to a page of the remote application from a deep link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace corvala {

inline constexpr std::size_t kMaxDeepLinkPathBytes = 2048;

// Whether `c` may appear in a deep link's path: ASCII letters and digits and "/-_.~?=&%#+,".
bool is_path_char(unsigned char c);

// The path of an accepted deep link ("corvala://", the host letter p or P, then 1 to 2048
// path characters beginning with "/"), or nothing.
std::optional<std::string> deep_link_path(std::string_view url);

// Validates `url` strictly; when it passes, brings the main window forward and loads the
// remote origin followed by the link's path. A rejected link changes nothing. The window work
// waits for the end of the UI thread's turn (see request_navigation).
void open_deep_link(App& app, std::string_view url);

// What launches and deep links ask of the main window, gathered until the UI thread has
// finished its current turn: however many arrive together (one announcement of 10,000 links,
// a flood of second launches), the window comes forward once and navigates once, to the
// last link.
struct PendingLaunch {
    bool scheduled = false;  // a flush is posted to the UI thread
    bool bring_forward = false;
    std::optional<std::string> path;  // the remote path of the last accepted link
};

// Asks for the main window to come forward.
void request_bring_forward(App& app);
// Asks for the main window to come forward and load the remote origin followed by `path`,
// in place of any navigation asked for before in the same turn.
void request_navigation(App& app, std::string path);
// Does what was asked, once: bring the main window forward, then navigate. Posted to the UI
// thread by the requests (without a backend it runs at once).
void flush_launch_requests(App& app);

}  // namespace corvala
