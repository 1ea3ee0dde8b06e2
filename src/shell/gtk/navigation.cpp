#include "shell/gtk/navigation.h"

#include "shell/ascii.h"
#include "shell/gtk/permissions.h"

namespace corvala::gtk {

std::string url_scheme(std::string_view url) {
    std::string scheme;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return i == 0 ? std::string() : scheme;
        const bool valid = ascii::is_alpha(static_cast<unsigned char>(c)) ||
                           (i > 0 && (ascii::is_alnum(static_cast<unsigned char>(c)) || c == '+' ||
                                      c == '-' || c == '.'));
        if (!valid) return {};
        scheme += ascii::lower(c);
    }
    return {};
}

bool is_external_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationVerdict decide_navigation(const Origins& origins, const NavigationRequest& request) {
    const std::string scheme = url_scheme(request.url);
    if (request.new_window || (request.link_click && request.ctrl_or_shift) || scheme == "mailto" ||
        scheme == "tel")
        return is_external_scheme(scheme) && request.user_gesture &&
                       is_product_origin(origins, request.initiator)
                   ? NavigationVerdict::OpenExternally
                   : NavigationVerdict::Refuse;
    if (scheme == "http" || scheme == "https" || scheme == origins.asset_scheme ||
        scheme == "about" || scheme == "data" || scheme == "blob")
        return NavigationVerdict::Allow;
    return NavigationVerdict::Refuse;
}

}  // namespace corvala::gtk
