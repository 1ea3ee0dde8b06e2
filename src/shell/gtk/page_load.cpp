#include "shell/gtk/page_load.h"

#include <webkit2/webkit2.h>

#include "shell/assets/assets.h"

namespace corvala::gtk {

std::optional<std::string> remote_address_for_local(const Origins& origins, std::string_view url) {
    const std::string prefix = origins.local + "/";
    if (!url.starts_with(prefix)) return std::nullopt;
    std::string_view rest = url.substr(prefix.size() - 1);  // from the path's "/"
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    for (const auto& asset : assets::table())
        if (asset.path == path) return std::nullopt;
    return origins.remote + std::string(rest);
}

bool shows_offline_page(GQuark domain, int code) {
    if (domain == WEBKIT_NETWORK_ERROR) return code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (domain == WEBKIT_POLICY_ERROR) return false;
    if (domain == WEBKIT_PLUGIN_ERROR) return code != WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD;
    return true;
}

}  // namespace corvala::gtk
