// Second launches and deep-link announcements routed to the main window.
#include <optional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "lib/launch.h"

namespace corvala::test {
namespace {

const std::string kOrigin = settings::kRemoteOrigin;
const std::vector<std::string> kBringForward = {"show main", "unminimize main", "set_focus main"};

std::string navigate(const std::string& path) {
    return "navigate main window.location.assign('" + kOrigin + path + "') -> " + kOrigin + path;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SecondLaunchCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> path;  // the remote path navigated to
};

// The window work waits for the UI thread's next turn ("post"), then happens once.
std::vector<std::string> turn(const std::optional<std::string>& path) {
    std::vector<std::string> expected = concat({"post"}, kBringForward);
    if (path) expected.push_back(navigate(*path));
    return expected;
}

TEST(OnSecondInstance, BringsTheWindowForwardThenOpensTheLastLink) {
    const SecondLaunchCase cases[] = {
        {"no arguments", {"/usr/bin/corvala_desktop"}, {}},
        {"autostart", {"/usr/bin/corvala_desktop", "--autostart"}, {}},
        {"one link", {"corvala_desktop", "corvala://p/studio"}, "/studio"},
        {"two links: the last one",
         {"corvala_desktop", "corvala://p/b", "--autostart", "corvala://P/a?x=1"},
         "/a?x=1"},
        {"scheme in other case", {"corvala_desktop", "Corvala://p/x"}, {}},
        {"raw space rejected", {"corvala_desktop", "corvala://p/my project"}, {}},
        {"non-ASCII rejected", {"corvala_desktop", "corvala://p/caf\xc3\xa9"}, {}},
        {"one bad argument spoils only itself",
         {"corvala_desktop", "corvala://q/x", "corvala://p/ok"},
         "/ok"},
        {"a bad last link leaves the good one before it",
         {"corvala_desktop", "corvala://p/ok", "corvala://p/it's"},
         "/ok"},
        {"the first argument counts too", {"corvala://p/first"}, "/first"},
    };
    for (const SecondLaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = start();
        h.backend().window("main")->minimized = true;
        h.backend().window("main")->visible = false;
        on_second_instance(*h.app, c.args, "/tmp");
        h.backend().run_posted();
        EXPECT_EQ(h.backend().log(), turn(c.path));
        EXPECT_TRUE(h.backend().window("main")->visible);
        EXPECT_FALSE(h.backend().window("main")->minimized);
    }
}

// Launches, announcements and their links arriving before the UI thread's next turn: the
// window comes forward once, with the token of the last launch that had one, and loads the
// last link.
TEST(OnSecondInstance, ABurstIsOneTurnOfWorkEndingOnItsLastLink) {
    Harness h = start();
    for (int i = 0; i < 50; ++i) {
        h.backend().set_activation_token(ActivationToken{"id" + std::to_string(i), ""});
        on_second_instance(*h.app, {"exe", "corvala://p/launch" + std::to_string(i)}, "/");
    }
    std::string many = "[";
    for (int i = 0; i < 10000; ++i)
        many += std::string(i ? "," : "") + "\"corvala://p/start#" + std::to_string(i) + "\"";
    h.backend().announce_deep_links(many + "]");
    on_second_instance(*h.app, {"exe", "--autostart"}, "/");
    EXPECT_EQ(h.backend().log_of({"post", "show", "set_focus", "eval", "navigate"}),
              std::vector<std::string>{"post"});
    h.backend().run_posted();
    EXPECT_EQ(h.backend().log_of({"post", "show", "unminimize", "set_focus", "eval", "navigate"}),
              (std::vector<std::string>{"post", "show main", "unminimize main",
                                        "set_focus main with id49|", navigate("/start#9999")}));
    // The next turn starts afresh.
    h.backend().clear_log();
    on_second_instance(*h.app, {"exe"}, "/");
    h.backend().run_posted();
    EXPECT_EQ(h.backend().log(), turn(std::nullopt));
}

TEST(OnSecondInstance, NoMainWindowDoesNothing) {
    Harness h = start();
    h.backend().remove_window("main");
    on_second_instance(*h.app, {"corvala_desktop", "corvala://p/studio"}, "/");
    h.backend().run_posted();
    EXPECT_EQ(h.backend().log(), std::vector<std::string>{"post"});
}

struct AnnouncementCase {
    const char* name;
    std::string json;
    std::optional<std::string> path;
};

TEST(OnDeepLinkEvent, HandsSerialisedUrlsOnOrNone) {
    const AnnouncementCase cases[] = {
        {"two valid: the last one", R"(["corvala://p/studio","corvala://p/b"])", "/b"},
        {"serialised: space percent-encoded", R"(["corvala://p/my project"])", "/my%20project"},
        {"serialised: non-ASCII percent-encoded", "[\"corvala://p/caf\xc3\xa9\"]", "/caf%C3%A9"},
        {"serialised: scheme lower-cased", R"(["CORVALA://p/x"])", "/x"},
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
        h.backend().run_posted();
        EXPECT_EQ(h.backend().log(), c.path ? turn(c.path) : std::vector<std::string>{});
    }
}

TEST(OnDeepLinkEvent, ParsesThroughTheUrlParser) {
    EXPECT_EQ(parse_deep_link_announcement(R"(["corvala://p/a b","HTTPS://Example.COM"])"),
              (std::vector<std::string>{"corvala://p/a%20b", "https://example.com/"}));
    EXPECT_EQ(parse_deep_link_announcement("[\"corvala://p/x\",\"http://[::1\"]"), std::nullopt);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    const char* answer;  // "usage", "version" or nullptr: the launch starts or hands over
};

TEST(CommandLineText, OnlyHelpAndVersionAnswerEveryOtherListStartsUnchanged) {
    const CommandLineCase cases[] = {
        {"no arguments", {"/usr/bin/corvala_desktop"}, nullptr},
        {"login entry", {"corvala_desktop", "--autostart"}, nullptr},
        {"a link", {"corvala_desktop", "corvala://p/studio"}, nullptr},
        {"unknown option", {"corvala_desktop", "--bogus"}, nullptr},
        {"no short forms", {"corvala_desktop", "-h"}, nullptr},
        {"exact spelling", {"corvala_desktop", "--HELP"}, nullptr},
        {"no value form", {"corvala_desktop", "--version=1"}, nullptr},
        {"inside a link", {"corvala_desktop", "corvala://p/--help"}, nullptr},
        {"the executable path is no option", {"--version"}, nullptr},
        {"after --", {"corvala_desktop", "--", "--help"}, nullptr},
        {"empty list", {}, nullptr},
        {"help", {"corvala_desktop", "--help"}, "usage"},
        {"version", {"corvala_desktop", "--version"}, "version"},
        {"among other arguments", {"x", "--autostart", "corvala://p/a", "--version"}, "version"},
        {"the first wins", {"x", "--help", "--version"}, "usage"},
        {"the first wins, reversed", {"x", "--version", "--help"}, "version"},
    };
    const std::string version = std::string("corvala_desktop ") + settings::kVersion + "\n";
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> text = command_line_text(c.args);
        if (!c.answer) {
            EXPECT_EQ(text, std::nullopt);
        } else if (std::string(c.answer) == "version") {
            EXPECT_EQ(text, version);
        } else {
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->starts_with("Usage: corvala_desktop ")) << *text;
            for (const char* option : {"--autostart", "--help", "--version"})
                EXPECT_NE(text->find(option), std::string::npos) << option;
        }
    }
}

}  // namespace
}  // namespace corvala::test
