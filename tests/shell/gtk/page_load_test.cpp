#include "shell/gtk/page_load.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "origins.h"

namespace corvala::gtk {
namespace {

TEST(RemoteAddressForLocal, EveryLocalAddressButTheLoadingPageGoesToTheRemoteOrigin) {
    const Origins origins = test_origins();
    const std::string remote = origins.remote;
    const struct {
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"corvala-app://localhost/studio", remote + "/studio"},
        {"corvala-app://localhost/", remote + "/"},
        {"corvala-app://localhost/fr/studio?x=1#top", remote + "/fr/studio?x=1#top"},
        // Still a path of the remote origin, never another host.
        {"corvala-app://localhost//example.com/x", remote + "//example.com/x"},
        // The loading page itself, with or without a query or fragment, stays.
        {"corvala-app://localhost/index.html", std::nullopt},
        {"corvala-app://localhost/index.html?x#y", std::nullopt},
        {"corvala-app://localhost/index.html#y", std::nullopt},
        {"corvala-app://localhost/index.htmlx", remote + "/index.htmlx"},
        // Other origins are not the local origin's business.
        {"https://corvala.app/studio", std::nullopt},
        {"corvala-app://localhostx/studio", std::nullopt},
        {"corvala-app://localhost", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_address_for_local(origins, c.url), c.expected) << c.url;
}

TEST(ShowsOfflinePage, OnlyRealFailuresReplaceThePage) {
    const GQuark tls = g_quark_from_static_string("g-tls-error-quark");
    const struct {
        GQuark domain;
        int code;
        bool expected;
    } cases[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, true},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
        {tls, 1, true},
        // A new navigation replaced the load.
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
        // A download, or a response the policy ignored.
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
        {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, false},
        {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_FAILED, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_offline_page(c.domain, c.code), c.expected)
            << g_quark_to_string(c.domain) << " " << c.code;
}

// 2026-01-01 00:00:00 UTC.
constexpr std::int64_t kNow = 1767225600;

TEST(UnavailableRetrySeconds, OnlyTheRemoteOriginsPagelessRefusalsGetThePanel) {
    const Origins origins = test_origins();
    const struct {
        const char* url;
        unsigned status;
        const char* mime;
        std::optional<std::uint64_t> length;
        const char* retry_after;
        std::optional<int> expected;
    } cases[] = {
        // The start page answered 503, empty, with Retry-After: 5.
        {"https://corvala.app/start", 503, "text/html", 0, "5", 5},
        {"https://corvala.app/start", 503, "", 0, "5", 5},
        {"https://corvala.app/start", 503, "application/octet-stream", 0, "", kDefaultRetrySeconds},
        {"https://corvala.app/studio", 500, "application/json", 32, "", kDefaultRetrySeconds},
        {"https://corvala.app/studio", 502, "text/plain", 11, " 7 ", 7},
        {"https://corvala.app/", 429, "text/plain", 0, "30", 30},
        {"https://corvala.app/", 599, "", 0, "", kDefaultRetrySeconds},
        // Bounded: never at once, never for long.
        {"https://corvala.app/", 503, "", 0, "0", kMinRetrySeconds},
        {"https://corvala.app/", 503, "", 0, "86400", kMaxRetrySeconds},
        {"https://corvala.app/", 503, "", 0, "99999999999999999999999", kMaxRetrySeconds},
        // An HTTP date: the seconds until then, within the bounds; one past is "now".
        {"https://corvala.app/", 503, "", 0, "Thu, 01 Jan 2026 00:00:20 GMT", 20},
        {"https://corvala.app/", 503, "", 0, "Thu, 01 Jan 2026 01:00:00 GMT", kMaxRetrySeconds},
        {"https://corvala.app/", 503, "", 0, "Wed, 31 Dec 2025 23:00:00 GMT", kMinRetrySeconds},
        // Unreadable: the default.
        {"https://corvala.app/", 503, "", 0, "soon", kDefaultRetrySeconds},
        {"https://corvala.app/", 503, "", 0, "-5", kDefaultRetrySeconds},
        {"https://corvala.app/", 503, "", 0, "5s", kDefaultRetrySeconds},
        // The origin's own HTML error page stays, whatever its length says.
        {"https://corvala.app/start", 503, "text/html", 512, "5", std::nullopt},
        {"https://corvala.app/start", 503, "TEXT/HTML", std::nullopt, "5", std::nullopt},
        {"https://corvala.app/start", 500, "application/xhtml+xml", 90, "", std::nullopt},
        // Not a refusal to serve now.
        {"https://corvala.app/start", 404, "", 0, "", std::nullopt},
        {"https://corvala.app/start", 200, "", 0, "", std::nullopt},
        {"https://corvala.app/start", 499, "", 0, "", std::nullopt},
        {"https://corvala.app/start", 600, "", 0, "", std::nullopt},
        // Other origins answer for themselves.
        {"https://www.corvala.app/start", 503, "", 0, "5", std::nullopt},
        {"https://accounts.example.com/", 503, "", 0, "5", std::nullopt},
        {"https://corvala.app:8443/start", 503, "", 0, "5", std::nullopt},
    };
    for (const auto& c : cases) {
        MainFrameAnswer answer;
        answer.url = c.url;
        answer.status = c.status;
        answer.mime_type = c.mime;
        answer.content_length = c.length;
        answer.retry_after = c.retry_after;
        EXPECT_EQ(unavailable_retry_seconds(origins, answer, kNow), c.expected)
            << c.url << " " << c.status << " " << c.mime << " " << c.retry_after;
    }
}

TEST(CertificateProblem, NamesWhatAPersonCanCheck) {
    const struct {
        GTlsCertificateFlags errors;
        const char* expected;
    } cases[] = {
        {G_TLS_CERTIFICATE_EXPIRED, "its certificate has expired"},
        {static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_EXPIRED |
                                           G_TLS_CERTIFICATE_UNKNOWN_CA),
         "its certificate has expired"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "its certificate is not valid yet"},
        {G_TLS_CERTIFICATE_UNKNOWN_CA,
         "its certificate is not signed by an authority this computer trusts"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "its certificate is for another site"},
        {G_TLS_CERTIFICATE_REVOKED, "its certificate has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its certificate uses insecure algorithms"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "its certificate could not be checked"},
        {static_cast<GTlsCertificateFlags>(0), "its certificate could not be checked"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(certificate_problem(c.errors), c.expected) << c.errors;
}

TEST(SiteOutsideProduct, NamesOnlySitesOffTheProduct) {
    const Origins origins = test_origins();
    const struct {
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://accounts.example.com/signin?x=1", "accounts.example.com"},
        {"https://example.com:8443/", "example.com:8443"},
        {"https://corvala.app:8443/start", "corvala.app:8443"},
        {"http://corvala.app/start", "http://corvala.app"},
        {"http://example.com/", "http://example.com"},
        {"https://evil.corvala.app/", "evil.corvala.app"},
        {"https://corvala.app/start", std::nullopt},
        {"https://www.corvala.app/", std::nullopt},
        {"https://staff.corvala.app/x", std::nullopt},
        {"corvala-app://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(site_outside_product(origins, c.url), c.expected) << c.url;
}

TEST(IsInsecurePage, PlainHttpOnly) {
    EXPECT_TRUE(is_insecure_page("http://corvala.app/start"));
    EXPECT_TRUE(is_insecure_page("HTTP://example.com/"));
    for (const char* url : {"https://corvala.app/", "corvala-app://localhost/index.html",
                            "about:blank", "data:text/html,x", "httpx://a/", ""})
        EXPECT_FALSE(is_insecure_page(url)) << url;
}

}  // namespace
}  // namespace corvala::gtk
