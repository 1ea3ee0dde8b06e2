// Deep links into the main window: the strict check and the navigation it leads to.
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "lib/navigation.h"

namespace corvala::test {
namespace {

const std::string kOrigin = settings::kRemoteOrigin;

std::string assign(const std::string& target) {
    return "window.location.assign('" + target + "')";
}

// The navigation a deep link asks of the main web view: the page's script, or the engine's own
// load of the same address when the page is stuck.
std::string navigation(const std::string& target) {
    return "navigate main " + assign(target) + " -> " + target;
}

struct LinkCase {
    std::string link;
    std::string loads;  // remote path loaded; empty: rejected
};

std::vector<LinkCase> link_cases() {
    return {
        {"corvala://p/studio", "/studio"},
        {"corvala://P/dashboard?tab=saves#top", "/dashboard?tab=saves#top"},
        {"corvala://p/", "/"},
        {"corvala://p", ""},
        {"corvala://p?x=1", ""},
        {"corvala://q/studio", ""},
        {"corvala://p/my%20project", "/my%20project"},
        {"corvala://p/my project", ""},
        {"Corvala://p/studio", ""},
        {"CORVALA://P/studio", ""},
        {"corvala:/p/studio", ""},
        {"", ""},
        {"corvala://", ""},
        {"corvala://p/caf\xc3\xa9", ""},
        {"corvala://p/it's", ""},
        {"corvala://p/say\"hi\"", ""},
        {"corvala://p/back\\slash", ""},
        {"corvala://p/a:b", ""},
        {"corvala://p/a;b", ""},
        {"corvala://p/a@b", ""},
        {"corvala://p/a!b", ""},
        {"corvala://p/(a)", ""},
        {"corvala://p/[a]", ""},
        {"corvala://p/tab\there", ""},
        {"corvala://p/line\nbreak", ""},
        {std::string("corvala://p/nul\0byte", 20), ""},
        {"corvala://p//other.host/x", "//other.host/x"},
        {"corvala://p/A-Z_a.z~0?9=&%#+,/", "/A-Z_a.z~0?9=&%#+,/"},
    };
}

TEST(OpenDeepLink, ExampleTable) {
    for (const LinkCase& c : link_cases()) {
        SCOPED_TRACE(c.link);
        Harness h = start();
        auto& main = *h.backend().window("main");
        main.minimized = true;
        main.visible = false;
        open_deep_link(*h.app, c.link);
        h.backend().run_posted();
        if (c.loads.empty()) {
            EXPECT_TRUE(h.backend().log().empty());
            EXPECT_TRUE(main.minimized);
            EXPECT_FALSE(main.visible);
        } else {
            EXPECT_EQ(h.backend().log(),
                      (std::vector<std::string>{"post", "show main", "unminimize main",
                                                "set_focus main", navigation(kOrigin + c.loads)}));
            EXPECT_FALSE(main.minimized);
            EXPECT_TRUE(main.visible);
            EXPECT_TRUE(main.focused);
        }
    }
}

TEST(OpenDeepLink, PathLengthBoundary) {
    const std::string path_2048 = "/" + std::string(2047, 'a');
    const std::string path_2049 = "/" + std::string(2048, 'a');
    EXPECT_EQ(deep_link_path("corvala://p" + path_2048), path_2048);
    EXPECT_EQ(deep_link_path("corvala://p" + path_2049), std::nullopt);

    Harness h = start();
    open_deep_link(*h.app, "corvala://p" + path_2049);
    EXPECT_TRUE(h.backend().log().empty());
    open_deep_link(*h.app, "corvala://P" + path_2048);
    h.backend().run_posted();
    EXPECT_EQ(h.main_scripts(),
              std::vector<std::string>{assign(kOrigin + path_2048) + " -> " + kOrigin + path_2048});
}

TEST(OpenDeepLink, PathCharacters) {
    std::string allowed;
    for (int c = 0; c < 256; ++c)
        if (is_path_char(static_cast<unsigned char>(c))) allowed.push_back(static_cast<char>(c));
    EXPECT_EQ(allowed,
              "#%&+,-./0123456789=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

TEST(OpenDeepLink, NoMainWindowDoesNothing) {
    Harness h = start();
    h.backend().remove_window("main");
    open_deep_link(*h.app, "corvala://p/studio");
    h.backend().run_posted();
    EXPECT_EQ(h.backend().log(), std::vector<std::string>{"post"});
}

TEST(OpenDeepLink, WindowFailuresDoNotStopTheNavigation) {
    Harness h = start();
    for (const char* op : {"show", "unminimize", "set_focus"})
        h.backend().fail(op);
    open_deep_link(*h.app, "corvala://p/studio");
    h.backend().run_posted();
    EXPECT_EQ(h.backend().log(),
              (std::vector<std::string>{"post", "show main", "unminimize main", "set_focus main",
                                        navigation(kOrigin + "/studio")}));
}

// Only a page of the remote origin itself runs the navigation script; over any other page the
// client loads the address from outside (no script of that page runs, no Referer).
TEST(OpenDeepLink, OffTheRemoteOriginTheAddressIsLoadedFromOutside) {
    const struct {
        const char* shown;
        bool in_page;
    } cases[] = {
        {"https://corvala.app", true},
        {"https://accounts.example.com", false},
        {"https://www.corvala.app", false},
        {"https://staff.corvala.app", false},
        {"https://corvala.app:8443", false},
        {"http://corvala.app", false},
        {"corvala-app://localhost", true},  // the loading page, the client's own
        {"null", false},
    };
    ASSERT_EQ(kOrigin, cases[0].shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Harness h = start();
        h.backend().window("main")->document_origin = c.shown;
        open_deep_link(*h.app, "corvala://p/studio?tab=saves");
        h.backend().run_posted();
        EXPECT_EQ(
            h.backend().log_of({"eval", "navigate", "load_url"}),
            std::vector<std::string>{c.in_page ? navigation(kOrigin + "/studio?tab=saves")
                                               : "load_url main " + kOrigin + "/studio?tab=saves"});
    }
}

}  // namespace
}  // namespace corvala::test
