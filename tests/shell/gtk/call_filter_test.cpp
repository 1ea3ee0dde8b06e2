// The content rules that keep unheard frames' page calls in the web process: what they block,
// read the way the engine reads them.
#include "shell/gtk/call_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace corvala::gtk {
namespace {

const std::vector<std::string> kHeard = {"https://corvala.app", "https://www.corvala.app",
                                         "corvala-app://localhost"};

bool matches_any(const nlohmann::json& patterns, const std::string& url) {
    for (const auto& p : patterns)
        if (std::regex_search(url, std::regex(p.get<std::string>(), std::regex::icase)))
            return true;
    return false;
}

// Whether the rules block a request to `url` made by a frame showing `frame` in a window
// whose top document is `top`, as the engine applies them: a rule blocks when its URL filter
// matches and its unless-condition does not.
bool blocked(const std::string& url, const std::string& frame, const std::string& top) {
    const auto rules = nlohmann::json::parse(page_call_rules("corvala-ipc", kHeard));
    for (const auto& rule : rules) {
        EXPECT_EQ(rule["action"]["type"], "block");
        const auto& trigger = rule["trigger"];
        if (!std::regex_search(
                url, std::regex(trigger["url-filter"].get<std::string>(), std::regex::icase)))
            continue;
        if (trigger.contains("unless-frame-url") &&
            !matches_any(trigger["unless-frame-url"], frame))
            return true;
        if (trigger.contains("unless-top-url") && !matches_any(trigger["unless-top-url"], top))
            return true;
    }
    return false;
}

TEST(PageCallRules, BlockCallsOfFramesAndTopDocumentsThatAreNotHeard) {
    const std::string call = "corvala-ipc://localhost/";
    struct Case {
        std::string url, frame, top;
        bool blocked;
    };
    const Case cases[] = {
        // Heard: a product page, its sibling origin framed by it, the loading page.
        {call, "https://corvala.app/studio?x=1#top", "https://corvala.app/studio", false},
        {call, "https://www.corvala.app/embed", "https://corvala.app/", false},
        {call, "corvala-app://localhost/index.html", "corvala-app://localhost/index.html", false},
        {"CORVALA-IPC://localhost/", "https://corvala.app/", "https://corvala.app/", false},
        // A frame of another origin, however close its name.
        {call, "https://evil.corvala.app/frame", "https://corvala.app/", true},
        {call, "https://corvala.app.example.com/", "https://corvala.app/", true},
        {call, "https://corvalaxapp/", "https://corvala.app/", true},  // "." is not any character
        {call, "https://corvala.app:8443/", "https://corvala.app/", true},
        {call, "http://corvala.app/", "https://corvala.app/", true},
        {call, "about:blank", "https://corvala.app/", true},
        {call, "data:text/html,x", "https://corvala.app/", true},
        {call, "blob:https://corvala.app/1234", "https://corvala.app/", true},
        // A product page inside another site.
        {call, "https://corvala.app/framed", "https://example.com/framer", true},
        // Everything else the pages load is none of these rules' business.
        {"https://evil.corvala.app/f.bin", "https://evil.corvala.app/frame", "https://x.com/",
         false},
        {"corvala-app://localhost/index.html", "https://example.com/", "https://example.com/",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " from " + c.frame + " in " + c.top);
        EXPECT_EQ(blocked(c.url, c.frame, c.top), c.blocked);
    }
}

TEST(DocumentUrlPattern, EscapesWhatTheRulesReadAsOperators) {
    EXPECT_EQ(document_url_pattern("https://corvala.app"), "^https://corvala\\.app/");
    EXPECT_EQ(document_url_pattern("https://a+b.example"), "^https://a\\+b\\.example/");
}

}  // namespace
}  // namespace corvala::gtk
