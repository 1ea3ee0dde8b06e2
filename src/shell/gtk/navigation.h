// The one policy every navigation that leaves the page goes through: new windows, link
// clicks with Ctrl or Shift, and the main frame's own navigations.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace corvala::gtk {

enum class NavigationVerdict { Allow, OpenExternally, Refuse };

struct NavigationRequest {
    std::string_view url;
    bool new_window = false;     // target "_blank", window.open, a middle click
    bool link_click = false;     // the user clicked a link
    bool ctrl_or_shift = false;  // held during that click
    bool user_gesture = false;
    // The origin of the document that asked, as far as this process can tell: that of the
    // request's Referer, "null" without one (requests to mailto: and tel: never carry one,
    // nor those of a document that withholds its referrer).
    std::string_view initiator = "null";
};

// The lower-case scheme of an absolute URL ("https"), empty when there is none.
std::string url_scheme(std::string_view url);

// http, https, mailto and tel: what the system's default handler may be given.
bool is_external_scheme(std::string_view scheme);

// New windows, Ctrl/Shift clicks and mailto: or tel: navigations leave the web view: to the
// default handler when the scheme is http, https, mailto or tel, a user gesture led to it and
// the initiator is one of `origins.product`; refused otherwise (a frame whose origin cannot be
// known gets nothing). The page bridge hands the product page's own link clicks to the opener,
// where the calling frame's origin is known. The web view itself may show http(s), the local asset
// scheme and the engine's about:, data: and blob: documents. Anything else (file:, the
// page-call scheme, unknown schemes) is refused.
NavigationVerdict decide_navigation(const Origins& origins, const NavigationRequest& request);

}  // namespace corvala::gtk
