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

}  // namespace
}  // namespace corvala::gtk
