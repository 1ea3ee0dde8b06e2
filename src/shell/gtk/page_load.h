// What the web view shows when a main-frame load cannot show what was asked for: the local
// origin's unknown addresses and failed loads.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace corvala::gtk {

// The local origin (`origins.local`) holds the loading page only. A main frame sent to any
// other of its addresses (a menu destination such as "/studio" chosen while the loading page
// shows resolves there) goes to the same path, query and fragment on the remote origin
// (`origins.remote`) instead: the remote address for such a URL, nothing for every other URL.
std::optional<std::string> remote_address_for_local(const Origins& origins, std::string_view url);

// Whether a failed main-frame load shows the offline page in its place. A load that was
// cancelled (a new navigation replaced it), stopped by a policy decision (a download, an
// ignored response) or taken over by a plugin is no failure: the page before it stays.
bool shows_offline_page(GQuark domain, int code);

}  // namespace corvala::gtk
