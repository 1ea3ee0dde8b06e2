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
// remote origin followed by the link's path. A rejected link changes nothing.
void open_deep_link(App& app, std::string_view url);

}  // namespace corvala
