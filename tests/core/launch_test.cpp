// Second launches and deep-link announcements routed to the main window.
#include <string>
#include <vector>

#include "corvala/settings.h"
#include "harness.h"
#include "lib/launch.h"

namespace corvala::test {
namespace {

const std::string kOrigin = settings::kRemoteOrigin;
const std::vector<std::string> kBringForward = {"show main", "unminimize main", "set_focus main"};

std::string navigate(const std::string& path) {
    return "eval main window.location.assign('" + kOrigin + path + "')";
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SecondLaunchCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> paths;  // remote paths navigated to, in order
};

TEST(OnSecondInstance, BringsTheWindowForwardThenOpensEveryLink) {
    const SecondLaunchCase cases[] = {
        {"no arguments", {"/usr/bin/corvala_desktop"}, {}},
        {"autostart", {"/usr/bin/corvala_desktop", "--autostart"}, {}},
        {"one link", {"corvala_desktop", "corvala://p/studio"}, {"/studio"}},
        {"two links in order",
         {"corvala_desktop", "corvala://p/b", "--autostart", "corvala://P/a?x=1"},
         {"/b", "/a?x=1"}},
        {"scheme in other case", {"corvala_desktop", "Corvala://p/x"}, {}},
        {"raw space rejected", {"corvala_desktop", "corvala://p/my project"}, {}},
        {"non-ASCII rejected", {"corvala_desktop", "corvala://p/caf\xc3\xa9"}, {}},
        {"one bad argument spoils only itself",
         {"corvala_desktop", "corvala://q/x", "corvala://p/ok"},
         {"/ok"}},
        {"the first argument counts too", {"corvala://p/first"}, {"/first"}},
    };
    for (const SecondLaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = start();
        h.backend().window("main")->minimized = true;
        h.backend().window("main")->visible = false;
        on_second_instance(*h.app, c.args, "/tmp");
        std::vector<std::string> expected = kBringForward;
        for (const std::string& path : c.paths)
            expected = concat(concat(expected, kBringForward), {navigate(path)});
        EXPECT_EQ(h.backend().log(), expected);
        EXPECT_TRUE(h.backend().window("main")->visible);
        EXPECT_FALSE(h.backend().window("main")->minimized);
    }
}

TEST(OnSecondInstance, NoMainWindowDoesNothing) {
    Harness h = start();
    h.backend().remove_window("main");
    on_second_instance(*h.app, {"corvala_desktop", "corvala://p/studio"}, "/");
    EXPECT_TRUE(h.backend().log().empty());
}

struct AnnouncementCase {
    const char* name;
    std::string json;
    std::vector<std::string> paths;
};

TEST(OnDeepLinkEvent, HandsSerialisedUrlsOnOrNone) {
    const AnnouncementCase cases[] = {
        {"two valid", R"(["corvala://p/studio","corvala://p/b"])", {"/studio", "/b"}},
        {"serialised: space percent-encoded", R"(["corvala://p/my project"])", {"/my%20project"}},
        {"serialised: non-ASCII percent-encoded", "[\"corvala://p/caf\xc3\xa9\"]", {"/caf%C3%A9"}},
        {"serialised: scheme lower-cased", R"(["CORVALA://p/x"])", {"/x"}},
        {"valid URL but rejected by the link check", R"(["https://corvala.app/x"])", {}},
        {"one invalid element spoils all", R"(["corvala://p/ok","not a url"])", {}},
        {"relative URL is not absolute", R"(["/studio"])", {}},
        {"empty array", "[]", {}},
        {"not an array", R"({"url":"corvala://p/x"})", {}},
        {"a bare string", R"("corvala://p/x")", {}},
        {"non-string element", R"(["corvala://p/x",1])", {}},
        {"null element", R"([null])", {}},
        {"not JSON", "corvala://p/x", {}},
        {"empty text", "", {}},
    };
    for (const AnnouncementCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = start();
        h.backend().announce_deep_links(c.json);
        std::vector<std::string> expected;
        for (const std::string& path : c.paths)
            expected = concat(concat(expected, kBringForward), {navigate(path)});
        EXPECT_EQ(h.backend().log(), expected);
    }
}

TEST(OnDeepLinkEvent, ParsesThroughTheUrlParser) {
    EXPECT_EQ(parse_deep_link_announcement(R"(["corvala://p/a b","HTTPS://Example.COM"])"),
              (std::vector<std::string>{"corvala://p/a%20b", "https://example.com/"}));
    EXPECT_EQ(parse_deep_link_announcement("[\"corvala://p/x\",\"http://[::1\"]"), std::nullopt);
}

}  // namespace
}  // namespace corvala::test
