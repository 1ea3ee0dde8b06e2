#include "shell/gtk/navigation.h"

#include <gtest/gtest.h>

namespace corvala::gtk {
namespace {

using V = NavigationVerdict;

struct Case {
    const char* url;
    bool new_window;
    bool link_click;
    bool ctrl_or_shift;
    bool user_gesture;
    V expected;
};

TEST(DecideNavigation, OnePolicyForEveryWayOfLeavingThePage) {
    const Case cases[] = {
        // The main frame may go anywhere on the web, to the local origin and blank pages.
        {"https://corvala.app/start", false, false, false, false, V::Allow},
        {"http://example.com/", false, true, false, true, V::Allow},
        {"corvala-app://localhost/index.html", false, false, false, false, V::Allow},
        {"about:blank", false, false, false, false, V::Allow},
        {"blob:https://corvala.app/1234", false, false, false, false, V::Allow},
        // New windows go to the default handler for the four schemes, nowhere otherwise.
        {"https://www.youtube.com/@corvala", true, false, false, true, V::OpenExternally},
        {"http://example.com/", true, false, false, false, V::OpenExternally},
        {"mailto:help@corvala.app", true, false, false, true, V::OpenExternally},
        {"tel:+15550100", true, false, false, true, V::OpenExternally},
        {"file:///etc/passwd", true, false, false, true, V::Refuse},
        {"javascript:alert(1)", true, false, false, true, V::Refuse},
        {"corvala-app://localhost/index.html", true, false, false, true, V::Refuse},
        // Ctrl or Shift clicks likewise.
        {"https://example.com/", false, true, true, true, V::OpenExternally},
        {"ftp://example.com/", false, true, true, true, V::Refuse},
        // mailto: and tel: in place only after a user gesture.
        {"mailto:help@corvala.app", false, true, false, true, V::OpenExternally},
        {"MAILTO:help@corvala.app", false, true, false, true, V::OpenExternally},
        {"tel:+15550100", false, false, false, false, V::Refuse},
        // Everything else is refused.
        {"file:///home/user/secret", false, true, false, true, V::Refuse},
        {"corvala-ipc://localhost/", false, false, false, false, V::Refuse},
        {"corvala://p/studio", false, true, false, true, V::Refuse},
        {"", false, false, false, false, V::Refuse},
        {"no-scheme-here", false, false, false, false, V::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        NavigationRequest request{c.url, c.new_window, c.link_click, c.ctrl_or_shift,
                                  c.user_gesture};
        EXPECT_EQ(decide_navigation(request), c.expected);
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
