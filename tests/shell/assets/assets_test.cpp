#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/assets/assets.h"

namespace {

using corvala::assets::decompress;
using corvala::assets::load;
using corvala::assets::Page;
using corvala::assets::table;

constexpr const char* kOrigin = CORVALA_TEST_REMOTE_ORIGIN;

std::string page() {
    auto doc = load("/index.html");
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().description());
    return doc.ok() ? *doc : std::string();
}

TEST(AssetTable, HoldsOnlyTheLoadingPage) {
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table()[0].path, "/index.html");
    EXPECT_EQ(table()[0].mime_type, "text/html");
    // Stored compressed: the stored bytes are smaller than the page they decode to.
    EXPECT_LT(table()[0].compressed.size(), page().size());
}

TEST(AssetTable, EveryLoadDecodesIntoAFreshBuffer) {
    auto first = load("/index.html");
    auto second = load("/index.html");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second);
    EXPECT_NE(first->data(), second->data());
    first->assign("changed");
    EXPECT_EQ(*second, page());
}

TEST(AssetTable, LookupIsExact) {
    for (const char* path : {"/index.htm", "index.html", "/index.html/", "/INDEX.HTML", "", "/",
                             "/index.html?x", "/../index.html", "/favicon.ico"}) {
        auto doc = load(path);
        ASSERT_FALSE(doc.ok()) << path;
        EXPECT_EQ(doc.error().description(), std::string("not found: ") + path);
    }
}

TEST(Decompress, RejectsBadStreams) {
    const auto stored = table()[0].compressed;
    const std::vector<std::uint8_t> whole(stored.begin(), stored.end());

    std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
    std::vector<std::uint8_t> trailing = whole;
    trailing.push_back(0x00);
    std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::vector<std::uint8_t> flipped = whole;
    for (std::size_t i = 8; i < flipped.size(); i += 8)
        flipped[i] ^= 0x5a;

    for (const auto* bad : {&truncated, &trailing, &garbage, &flipped}) {
        auto out = decompress(*bad);
        if (out.ok()) {
            // A damaged stream that still decodes must not pass for the page.
            EXPECT_NE(*out, page());
        } else {
            EXPECT_FALSE(out.error().description().empty());
        }
    }
    EXPECT_FALSE(decompress(truncated).ok());
    EXPECT_FALSE(decompress(trailing).ok());
    EXPECT_FALSE(decompress(garbage).ok());
    EXPECT_FALSE(decompress({}).ok());
}

TEST(LoadingPage, CarriesTheRemoteOriginInBothPlaces) {
    const std::string doc = page();
    const std::string probe = std::string(": \"") + kOrigin + "\";";
    const std::string handover = std::string("window.location.replace(\"") + kOrigin + "/start\")";
    EXPECT_NE(doc.find(probe), std::string::npos) << probe;
    EXPECT_NE(doc.find(handover), std::string::npos) << handover;
    EXPECT_EQ(doc.find("@CORVALA"), std::string::npos);
    EXPECT_EQ(doc.find("window.location.assign"), std::string::npos);
}

TEST(LoadingPage, HasTheDocumentStructure) {
    const std::string doc = page();
    const std::array<const char*, 28> expected = {
        "<!doctype html>",
        "<html lang=\"en\" data-page=\"loading\">",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Corvala</title>",
        "<main>",
        "width=\"72\" height=\"72\" viewBox=\"0 0 512 512\" aria-hidden=\"true\"",
        "<rect width=\"512\" height=\"512\" rx=\"112\" fill=\"#0891b2\"/>",
        "transform=\"translate(166.857,102.4) scale(3.657)\"",
        "width=\"26\" height=\"84\" fill=\"#ffffff\"",
        "d=\"M28.5 0 A20.25 20.25 0 0 1 28.5 40.5 Z\" fill=\"#ffffff\"",
        "d=\"M28.5 43.5 A20.25 20.25 0 0 1 28.5 84 Z\" fill=\"#ffffff\"",
        "<h1>Corvala</h1>",
        "role=\"status\" aria-live=\"polite\"",
        "id=\"loader\" class=\"loader\" aria-label=\"Loading\"",
        "id=\"offline\" class=\"offline\" hidden>",
        ">You're offline<",
        ">Corvala needs an internet connection to open your studio, saves and library.<",
        "<button id=\"retry\" class=\"retry\" type=\"button\">Try again</button>",
        "mode: \"no-cors\"",
        "cache: \"no-store\"",
        "signal: controller.signal",
        "new AbortController()",
        "}, 8000);",
        "var checking = false;",
        "if (checking) return;",
        "retry.addEventListener(\"click\", probe);",
        "window.addEventListener(\"online\", probe);",
    };
    for (const char* text : expected)
        EXPECT_NE(doc.find(text), std::string::npos) << text;
    // Three dots, in order: structure before script, nothing loaded from outside.
    std::size_t dots = 0;
    for (auto at = doc.find("class=\"dot\""); at != std::string::npos;
         at = doc.find("class=\"dot\"", at + 1)) {
        ++dots;
    }
    EXPECT_EQ(dots, 3u);
    EXPECT_LT(doc.find("id=\"loader\""), doc.find("id=\"offline\""));
    EXPECT_LT(doc.find("<h1>"), doc.find("role=\"status\""));
    for (const char* external : {"src=", "href=", "@import", "url(", "http-equiv"}) {
        EXPECT_EQ(doc.find(external), std::string::npos) << external;
    }
}

TEST(LoadingPage, HasTheLook) {
    const std::string doc = page();
    for (const char* rule : {
             "color-scheme: dark;",
             "box-sizing: border-box;",
             "background: #0a0a0a;",
             "font-family: \"Inter\", ui-sans-serif, system-ui, -apple-system, \"Segoe UI\", "
             "Roboto, sans-serif;",
             "user-select: none;",
             "[hidden] { display: none !important; }",
             "animation: dot-fade 1.2s ease-in-out infinite;",
             "animation-delay: 0.2s;",
             "animation-delay: 0.4s;",
             "0%, 80%, 100% { opacity: 0.25; }",
             "40% { opacity: 1; }",
             "@media (prefers-reduced-motion: reduce)",
             "animation: none; opacity: 0.85;",
             "max-width: 360px; line-height: 1.5;",
             "padding: 10px 18px;",
             ".retry:hover { background: #0e7490; }",
             ".retry:focus-visible { outline: 2px solid #22d3ee; outline-offset: 2px; }",
         }) {
        EXPECT_NE(doc.find(rule), std::string::npos) << rule;
    }
}

// The offline and not-found pages are the loading page with another mark: the same look and
// words, nothing else changed.
TEST(ClientPages, AreTheLoadingPageMarkedOtherwise) {
    const std::string loading = page();
    const struct {
        Page which;
        const char* mark;
    } cases[] = {
        {Page::Loading, "data-page=\"loading\""},
        {Page::Offline, "data-page=\"offline\""},
        {Page::NotFound, "data-page=\"not-found\""},
        {Page::Crashed, "data-page=\"crashed\""},
    };
    for (const auto& c : cases) {
        auto doc = corvala::assets::page(c.which);
        ASSERT_TRUE(doc.ok()) << c.mark;
        EXPECT_EQ(doc->size(), loading.size() + std::string_view(c.mark).size() -
                                   std::string_view("data-page=\"loading\"").size())
            << c.mark;
        EXPECT_NE(doc->find(std::string("<html lang=\"en\" ") + c.mark + ">"), std::string::npos)
            << c.mark;
        EXPECT_EQ(doc->find("data-page=", doc->find(c.mark) + 1), std::string::npos)
            << "one mark only: " << c.mark;
        for (const char* text :
             {">You're offline<", ">Try again</button>", ">Page not found<",
              ">Back to Corvala</button>", ">This page keeps stopping<",
              "<button id=\"reload\" class=\"retry\" type=\"button\">", "background: #0a0a0a;"})
            EXPECT_NE(doc->find(text), std::string::npos) << c.mark << ": " << text;
    }
}

// The panels carry their detail as an attribute the page reads as text: a detail cannot end
// the attribute or open markup.
TEST(ClientPages, PanelsCarryTheirDetailAsAttributeText) {
    const struct {
        Page which;
        const char* detail;
        const char* mark;
    } cases[] = {
        {Page::Unavailable, "5", "data-page=\"unavailable\" data-detail=\"5\""},
        {Page::Certificate, "its certificate has expired",
         "data-page=\"certificate\" data-detail=\"its certificate has expired\""},
        {Page::Insecure, "", "data-page=\"insecure\">"},
        {Page::Certificate, "a\"><script>&", "data-detail=\"a&quot;&gt;&lt;script&gt;&amp;\""},
    };
    for (const auto& c : cases) {
        auto doc = corvala::assets::page(c.which, c.detail);
        ASSERT_TRUE(doc.ok()) << c.mark;
        EXPECT_NE(doc->find(c.mark), std::string::npos) << c.mark;
        EXPECT_EQ(doc->find("<script>&"), std::string::npos) << c.mark;
    }
    const std::string doc = page();
    for (const char* text :
         {">Corvala is temporarily unavailable<", ">The connection could not be verified<",
          "Check that your computer's date and time are right", ">This page is not secure<",
          "if (page === \"unavailable\") {", "if (page === \"certificate\") {",
          "if (page === \"insecure\") {"})
        EXPECT_NE(doc.find(text), std::string::npos) << text;
}

// What the script does in each page: the loading page probes at once and hands over to
// /start; the offline page probes the origin it stands on only when asked and then loads its
// own address again; both go on also when the probe failed at once (the load then says why:
// offline, or a connection that could not be verified); the not-found page leads back to the
// loading page; the crash panel loads its address again only when asked, and probes nothing.
TEST(ClientPages, ScriptKnowsEachPage) {
    const std::string doc = page();
    for (const char* text : {
             "var remote = page === \"offline\" ? window.location.origin :",
             "if (page === \"offline\") {\n        window.location.reload();",
             "if (page === \"offline\") {\n      showOffline();\n    } else {\n      probe();",
             "if (leaving || controller.signal.aborted) return showOffline();\n"
             "          goOn();",
             "if (page === \"not-found\") {",
             "window.location.replace(\"/index.html\");",
             "id=\"not-found\" class=\"offline\" hidden>",
             "if (page === \"crashed\") {",
             "getElementById(\"reload\").addEventListener(\"click\", function () {\n"
             "        window.location.reload();",
         })
        EXPECT_NE(doc.find(text), std::string::npos) << text;
    // Each panel is a block of its own in the status region: every block opened is closed
    // before the next panel's begins (a panel left inside another's block stays hidden).
    const auto count = [&](std::string_view text, std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (auto at = doc.find(text, from); at != std::string::npos && at < to;
             at = doc.find(text, at + 1))
            ++n;
        return n;
    };
    std::vector<std::size_t> panels;  // where each panel's block begins
    for (auto at = doc.find("class=\"offline\" hidden>"); at != std::string::npos;
         at = doc.find("class=\"offline\" hidden>", at + 1))
        panels.push_back(doc.rfind("<div", at));
    ASSERT_GE(panels.size(), 2u);
    const std::size_t end = doc.find("</main>");
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const std::size_t to = i + 1 < panels.size() ? panels[i + 1] : end;
        // Its own block, and after the last one the status region's end.
        EXPECT_EQ(count("<div", panels[i], to), 1u) << "the panel at byte " << panels[i];
        EXPECT_EQ(count("</div>", panels[i], to), i + 1 < panels.size() ? 1u : 2u)
            << "the panel at byte " << panels[i];
    }
    // The crash panel returns before the probe is wired: it never probes by itself.
    EXPECT_LT(doc.find("if (page === \"crashed\") {"), doc.find("function probe()"));
    EXPECT_LT(doc.find("id=\"offline\""), doc.find("id=\"not-found\""));
}

}  // namespace
