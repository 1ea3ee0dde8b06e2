#include "shell/gtk/navigation.h"

#include <gtest/gtest.h>

#include <string>

#include "origins.h"

namespace corvala::gtk {
namespace {

using V = NavigationVerdict;

constexpr const char* kProduct = "https://corvala.app";
constexpr const char* kFrame = "https://evil.corvala.app";
constexpr const char* kUnknown = "null";

struct Case {
    const char* url;
    bool new_window;
    bool link_click;
    bool ctrl_or_shift;
    bool user_gesture;
    const char* initiator;
    V expected;
};

TEST(DecideNavigation, OnePolicyForEveryWayOfLeavingThePage) {
    const Case cases[] = {
        // The main frame may go anywhere on the web, to the local origin and blank pages.
        {"https://corvala.app/start", false, false, false, false, kUnknown, V::Allow},
        {"http://example.com/", false, true, false, true, kFrame, V::Allow},
        {"corvala-app://localhost/index.html", false, false, false, false, kUnknown, V::Allow},
        {"about:blank", false, false, false, false, kUnknown, V::Allow},
        {"blob:https://corvala.app/1234", false, false, false, false, kProduct, V::Allow},
        // New windows go to the default handler when a product page asked after a gesture.
        {"https://www.youtube.com/@corvala", true, false, false, true, kProduct, V::OpenExternally},
        {"https://www.youtube.com/@corvala", true, false, false, true, "https://www.corvala.app",
         V::OpenExternally},
        {"http://example.com/", true, false, false, false, kProduct, V::Refuse},
        {"https://example.com/", true, false, false, true, kFrame, V::Refuse},
        {"https://example.com/", true, false, false, true, kUnknown, V::Refuse},
        {"https://example.com/", true, false, false, true, "https://example.com", V::Refuse},
        {"file:///etc/passwd", true, false, false, true, kProduct, V::Refuse},
        {"javascript:alert(1)", true, false, false, true, kProduct, V::Refuse},
        {"corvala-app://localhost/index.html", true, false, false, true, kProduct, V::Refuse},
        // Ctrl or Shift clicks likewise.
        {"https://example.com/", false, true, true, true, kProduct, V::OpenExternally},
        {"https://example.com/", false, true, true, true, kFrame, V::Refuse},
        {"ftp://example.com/", false, true, true, true, kProduct, V::Refuse},
        // mailto: and tel: carry no Referer, so the policy cannot tell who asked: refused
        // (the bridge hands the product page's own clicks to the opener).
        {"mailto:help@corvala.app", false, true, false, true, kUnknown, V::Refuse},
        {"mailto:help@corvala.app", true, false, false, true, kUnknown, V::Refuse},
        {"tel:+15550100", false, true, false, true, kFrame, V::Refuse},
        {"tel:+15550100", false, false, false, false, kUnknown, V::Refuse},
        // Everything else is refused.
        {"file:///home/user/secret", false, true, false, true, kProduct, V::Refuse},
        {"corvala-ipc://localhost/", false, false, false, false, kProduct, V::Refuse},
        {"corvala://p/studio", false, true, false, true, kProduct, V::Refuse},
        {"", false, false, false, false, kUnknown, V::Refuse},
        {"no-scheme-here", false, false, false, false, kUnknown, V::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " from " + c.initiator);
        NavigationRequest request{c.url,           c.new_window,   c.link_click,
                                  c.ctrl_or_shift, c.user_gesture, c.initiator};
        EXPECT_EQ(decide_navigation(test_origins(), request), c.expected);
    }
}

TEST(UrlScheme, LowerCaseSchemeOrNothing) {
    EXPECT_EQ(url_scheme("HTTPS://x"), "https");
    EXPECT_EQ(url_scheme("corvala-app://localhost/"), "corvala-app");
    EXPECT_EQ(url_scheme("a+b.c-d:x"), "a+b.c-d");
    EXPECT_EQ(url_scheme(":x"), "");
    EXPECT_EQ(url_scheme("1http://x"), "");
    EXPECT_EQ(url_scheme("index.html"), "");
    EXPECT_EQ(url_scheme("/path:with-colon"), "");
}

}  // namespace
}  // namespace corvala::gtk
