#include "shell/gtk/page_load.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>

#include "shell/ascii.h"
#include "shell/assets/assets.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/permissions.h"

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

namespace {

bool is_html(std::string_view mime_type) {
    std::string lower;
    for (char c : mime_type)
        lower += ascii::lower(c);
    return lower == "text/html" || lower == "application/xhtml+xml";
}

// Retry-After's delay: a number of seconds, or an HTTP date; nothing when it is neither.
std::optional<std::int64_t> retry_after_seconds(std::string_view text, std::int64_t now_unix) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // A number too long to read is a very long delay.
        if (error == std::errc::result_out_of_range) return kMaxRetrySeconds;
        return error == std::errc() && end == text.data() + text.size()
                   ? std::optional<std::int64_t>(seconds)
                   : std::nullopt;
    }
    GDateTime* date = soup_date_time_new_from_http_string(std::string(text).c_str());
    if (!date) return std::nullopt;
    const std::int64_t at = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return at - now_unix;
}

}  // namespace

std::optional<int> unavailable_retry_seconds(const Origins& origins, const MainFrameAnswer& answer,
                                             std::int64_t now_unix) {
    if (!(answer.status >= 500 && answer.status <= 599) && answer.status != 429)
        return std::nullopt;
    if (origin_of_uri(answer.url) != origin_of_uri(origins.remote)) return std::nullopt;
    const bool brings_a_page = is_html(answer.mime_type) && answer.content_length.value_or(1) != 0;
    if (brings_a_page) return std::nullopt;
    const auto wait = retry_after_seconds(answer.retry_after, now_unix);
    if (!wait) return kDefaultRetrySeconds;
    return static_cast<int>(std::clamp<std::int64_t>(*wait, kMinRetrySeconds, kMaxRetrySeconds));
}

std::string certificate_problem(GTlsCertificateFlags errors) {
    // The first that applies, in the order a person can do something about.
    if (errors & G_TLS_CERTIFICATE_EXPIRED) return "its certificate has expired";
    if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "its certificate is not valid yet";
    if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA)
        return "its certificate is not signed by an authority this computer trusts";
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return "its certificate is for another site";
    if (errors & G_TLS_CERTIFICATE_REVOKED) return "its certificate has been revoked";
    if (errors & G_TLS_CERTIFICATE_INSECURE) return "its certificate uses insecure algorithms";
    return "its certificate could not be checked";
}

bool is_insecure_page(std::string_view url) {
    return url_scheme(url) == "http";
}

std::optional<std::string> site_outside_product(const Origins& origins, std::string_view url) {
    const std::string origin = origin_of_uri(url);
    if (origin == "null" || origin == origins.local || is_product_origin(origins, origin))
        return std::nullopt;
    constexpr std::string_view kHttps = "https://";
    if (origin.starts_with(kHttps)) return origin.substr(kHttps.size());
    return origin;
}

}  // namespace corvala::gtk
