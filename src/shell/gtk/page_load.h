// What the web view shows when a main-frame load cannot show what was asked for: the local
// origin's unknown addresses, failed loads, answers the client shows a panel for instead
// (the remote origin unable to serve, a connection that could not be verified, plain http),
// and where the window is when it is off the product.
#pragma once

#include <gio/gio.h>

#include <cstdint>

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

// A main-frame answer as the response policy sees it.
struct MainFrameAnswer {
    std::string_view url;
    unsigned status = 0;
    std::string_view mime_type;
    std::optional<std::uint64_t> content_length;  // its Content-Length header, when it has one
    std::string_view retry_after;                 // its Retry-After header, empty without one
};

// How long an unavailable remote origin is left alone before the panel asks again.
inline constexpr int kMinRetrySeconds = 2;
inline constexpr int kMaxRetrySeconds = 60;
inline constexpr int kDefaultRetrySeconds = 10;

// An answer of the remote origin that says it cannot serve now (a 5xx or a 429) and brings no
// page of its own (an empty or non-HTML body) is shown as the client's "temporarily
// unavailable" panel, which asks again by itself: after Retry-After's delay in seconds or
// until its HTTP date (`now_unix` is the time now), kept within kMinRetrySeconds and
// kMaxRetrySeconds, or kDefaultRetrySeconds without a usable one. The seconds for such an
// answer; nothing for every other answer, the origin's own HTML error pages included.
std::optional<int> unavailable_retry_seconds(const Origins& origins, const MainFrameAnswer& answer,
                                             std::int64_t now_unix);

// What is wrong with a certificate, in words for the panel ("the certificate has expired").
std::string certificate_problem(GTlsCertificateFlags errors);

// Whether a main frame at `url` is a plain http page, which the window never shows.
bool is_insecure_page(std::string_view url);

// The site the main frame shows when it is off the product (another site a sign-in led to,
// a plain http page): its host (and port), with the scheme when it is not https. Nothing on
// the product's origins, the local origin and pages without an origin (about:blank, data:).
std::optional<std::string> site_outside_product(const Origins& origins, std::string_view url);

}  // namespace corvala::gtk
