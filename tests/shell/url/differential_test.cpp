// Differential test: a deterministic corpus of URL inputs goes through url_parse and through
// Node.js's built-in URL class (tests/shell/url/node_url.js); every answer must agree.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/host.h"
#include "url/unicode.h"

namespace {

namespace fs = std::filesystem;

// Pieces the corpus is assembled from. Each list mixes the common with the edge cases the
// URL Standard spells out.
const std::vector<std::string> kSchemes = {
    "http:", "https:",    "HTTPS:",   "ftp:",   "ws:",     "wss:",        "file:",
    "FILE:", "corvala:",  "Corvala:", "foo:",   "blob:",   "javascript:", "mailto:",
    "data:", "web+demo:", "sc:",      "a1+.-:", "h\tttp:", "ht\ntp:",     "1http:",
    "http",  "",          "",         "",       ""};
const std::vector<std::string> kSlashes = {"//",  "//",  "//",  "/",    "",   "\\\\",
                                           "///", "/\\", "\\/", "////", "\\", " //"};
const std::vector<std::string> kCredentials = {
    "",       "",       "",          "",          "user@",          "user:pass@",
    ":@",     "u:p:q@", "a@b@",      "%41:b%zz@", "\u00fc:\u00df@", "@",
    "us er@", ":pass@", "evil.com@", "a\\b@",     "u/v@",           "[::1]@",
    "user:@"};
const std::vector<std::string> kHosts = {"example.com",
                                         "EXAMPLE.COM",
                                         "corvala.app",
                                         "www.corvala.app",
                                         "p",
                                         "P",
                                         "xn--zca.de",
                                         "\u00df.de",
                                         "m\u00fcnchen.de",
                                         "fa\u00df.de",
                                         "\u65e5\u672c.jp",
                                         "xn--",
                                         "xn--a",
                                         "XN--ZCA.de",
                                         "xn--zca",
                                         "a..b",
                                         ".",
                                         "..",
                                         "a.b.",
                                         "a.b..",
                                         "127.0.0.1",
                                         "0x7f.1",
                                         "0177.0.0.1",
                                         "2130706433",
                                         "1.2.3.4.5",
                                         "1.2.3.09",
                                         "0x100000000",
                                         "4294967295",
                                         "4294967296",
                                         "1.256",
                                         "1.2.65536",
                                         "1.2.3.256",
                                         "09",
                                         "0x",
                                         "0x.0x.0",
                                         "1.2.3.4.",
                                         "1.2.3.4..",
                                         "0.0.0.0",
                                         "192.168.0.257",
                                         "%30x7f.1",
                                         "1.2.3.4%2e",
                                         "foo.09",
                                         "foo.0x1",
                                         "0x1.foo",
                                         "999999999999999999999",
                                         "[::1]",
                                         "[1:2:3:4:5:6:7:8]",
                                         "[::ffff:1.2.3.4]",
                                         "[1::]",
                                         "[::]",
                                         "[1:0:0:2:0:0:0:3]",
                                         "[0:0:1:0:0:1:0:0]",
                                         "[1:0:0:0:1:0:0:0]",
                                         "[::1.2.3]",
                                         "[::1.2.3.4.5]",
                                         "[1:2:3:4:5:6:7:8:9]",
                                         "[::01.2.3.4]",
                                         "[1::2::3]",
                                         "[:1]",
                                         "[1:]",
                                         "[fe80::1%25eth0]",
                                         "[ABCD::EF01]",
                                         "[::1",
                                         "::1]",
                                         "[1:2:3:4:5:6:1.2.3.4]",
                                         "[1:2:3:4:5:6:7:1.2.3.4]",
                                         "[0000:0:00:000::1]",
                                         "[v1.x]",
                                         "%41.com",
                                         "a%2eb",
                                         "%zz",
                                         "a%00b",
                                         "a b",
                                         "a<b",
                                         "a^b",
                                         "a|b",
                                         "a_b",
                                         "a*b",
                                         "a%b",
                                         "a%25b",
                                         "\u00ad",
                                         "a\u00adb",
                                         "a\u200db",
                                         "\u0627\u0628",
                                         "a.\u0627",
                                         "\u0661.\u0627",
                                         "1.\u064a",
                                         "\u064a.1a",
                                         "0\u00e0.\u05d0",
                                         "\u05d0a",
                                         "\uff21\uff22\uff23.com",
                                         "a\u3002b",
                                         "\ufffd",
                                         "EXAMPLE%2ECOM",
                                         "-a.b",
                                         "a-.b",
                                         "ab--c",
                                         "localhost",
                                         "LOCALHOST",
                                         "localhost.",
                                         "",
                                         "\u2000",
                                         "\u0130.com",
                                         "\u2165.com",
                                         "\U0001F600.com",
                                         "a\u0000b",
                                         "x`y",
                                         "a'b",
                                         "a\"b",
                                         "a{b}",
                                         "a~b",
                                         "a!$&()*+,;=b",
                                         "\uff10x\uff11",
                                         "\u2488.com",
                                         "xn--ls8h",
                                         "xn--55qx5d.cn",
                                         "a.xn--55qx5d",
                                         "h\u0308.de",
                                         "%ef%bc%a1.com",
                                         "%c3%9f.de",
                                         "%ff.com",
                                         "\u00e4%41"};
const std::vector<std::string> kPorts = {
    "",   "",       "",       "",        ":",   ":80", ":443",         ":21", ":8080",
    ":0", ":65535", ":65536", ":000080", ":8a", ": 8", ":99999999999", ":-1", ":1:2"};
const std::vector<std::string> kPaths = {"",
                                         "/",
                                         "/",
                                         "/a/b",
                                         "/studio",
                                         "/a/./b",
                                         "/a/../b",
                                         "/../..",
                                         "/%2e/",
                                         "/%2E%2e/x",
                                         "/.%2e/",
                                         "/%2e./y",
                                         "/a/.",
                                         "/a/..",
                                         "/a/%2e",
                                         "/a/.%2E",
                                         "/a b",
                                         "/\u00e4",
                                         "/\U0001F600",
                                         "/a\\b",
                                         "\\x",
                                         "/a%2fb",
                                         "/C|/x",
                                         "/C:/x",
                                         "/c|",
                                         "C|/x",
                                         "/a/C|/",
                                         "//x",
                                         "/ /",
                                         "/a\tb",
                                         "/a\nb",
                                         "/{}`^|",
                                         "/\"<>",
                                         "/%",
                                         "/%zz",
                                         "/~!$&'()*+,;=:@",
                                         "x/y",
                                         "..",
                                         ".",
                                         "./x",
                                         "../../x",
                                         "/my project",
                                         "/p/\u00e9t\u00e9",
                                         "/a/./../b/./c",
                                         "/..//x",
                                         "/\u0001\u001f\u007f",
                                         "/a?/b",
                                         "/%00",
                                         "/C:",
                                         "/C|",
                                         "/C:/..",
                                         "/C|/../..",
                                         "\\\\server\\x",
                                         "/.//p",
                                         "/./",
                                         "/\u3000",
                                         "/\ufeff",
                                         "/a^b",
                                         "sp ",
                                         "sp  ",
                                         "/t "};
const std::vector<std::string> kQueries = {
    "",        "",           "",   "?",    "?a=b",    "?x=1", "?a b",    "?'\"<>",
    "?\u00e4", "?a=b&c=%zz", "??", "?`{}", "?\u0001", "?#",   "?a=b\\c", "?%2e"};
const std::vector<std::string> kFragments = {
    "", "", "", "#", "#f", "#a b", "#\"<>`", "#\u00e4", "##", "#\u0001", "#a#b", "#?x", "#%zz"};
const std::vector<std::string> kNoise = {
    "\t", "\n", "\r", " ",      "\\",  "/",   "%", "#",      "?",      "@",      ":",
    "[",  "]",  ".",  "\u00e9", "%2e", "%00", "|", "\u0000", "\u00a0", "\ufeff", "\u200b"};
const std::vector<std::string> kBases = {"http://example.com/dir/file?q#f",
                                         "https://corvala.app/studio/",
                                         "https://corvala.app",
                                         "file:///C:/dir/file",
                                         "file://host/share/x",
                                         "file:///tmp/a/b",
                                         "corvala://p/a/b",
                                         "foo:opaque",
                                         "foo://h/a/b",
                                         "sc:/a/b",
                                         "http://[::1]:8/a",
                                         "about:blank",
                                         "blob:https://a/b",
                                         "not a base",
                                         "http://user:pass@h:81/a/b/c?q",
                                         "ftp://f/x/"};

template <class Rng>
const std::string& pick(Rng& rng, const std::vector<std::string>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

template <class Rng>
bool chance(Rng& rng, int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

struct Case {
    std::string input;
    std::optional<std::string> base;
};

template <class Rng>
Case make_case(Rng& rng) {
    Case c;
    if (chance(rng, 75)) {
        // Mostly absolute URLs: scheme, slashes, authority, path, query, fragment.
        c.input = pick(rng, kSchemes) + pick(rng, kSlashes);
        if (chance(rng, 85)) {
            c.input += pick(rng, kCredentials) + pick(rng, kHosts) + pick(rng, kPorts);
        }
    } else {
        // Relative references: only some of the later pieces.
        if (chance(rng, 30)) c.input = pick(rng, kSlashes);
        if (chance(rng, 30)) c.input += pick(rng, kHosts);
    }
    c.input += pick(rng, kPaths) + pick(rng, kQueries) + pick(rng, kFragments);
    // Stray characters in random places, and whitespace at the ends.
    const int noise = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < noise && chance(rng, 50); ++i) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, c.input.size())(rng);
        // Insert only at a code point boundary.
        std::size_t pos = at;
        while (pos < c.input.size() && (static_cast<unsigned char>(c.input[pos]) & 0xC0) == 0x80) {
            ++pos;
        }
        c.input.insert(pos, pick(rng, kNoise));
    }
    if (chance(rng, 5)) c.input = " \t" + c.input + "\n ";
    if (chance(rng, 45)) c.base = pick(rng, kBases);
    return c;
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string quoted(const fs::path& p) {
    return std::string("'").append(p.string()).append("'");
}

// Known places where Node 20's URL (ada 2.9.2) departs from the URL Standard's current text,
// most of them because the Standard changed after that release. Each rule matches only the
// exact shape of its difference; url_test.cpp pins this parser's answer (the Standard's) for
// a witness input of every rule.
using Json = nlohmann::json;

bool is_failure(const Json& j) {
    return j.contains("failure");
}

// Removing one character from a gives b.
bool differs_by_one_inserted_slash(const std::string& a, const std::string& b) {
    if (a.size() != b.size() + 1) return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i])
        ++i;
    return a[i] == '/' && a.compare(i + 1, std::string::npos, b, i) == 0;
}

bool same_except(const Json& a, const Json& b, std::initializer_list<const char*> keys) {
    Json x = a, y = b;
    for (const char* k : keys) {
        x.erase(k);
        y.erase(k);
    }
    return x == y;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Whether b is a with its pathname changed by change, in pathname and href alike.
template <class Change>
bool differs_in_path_by(const Json& a, const Json& b, Change change) {
    if (!same_except(a, b, {"href", "pathname"})) return false;
    const std::string path = a["pathname"];
    const std::string href = a["href"];
    // The path is followed by the query, the fragment, or nothing.
    const std::size_t at = href.rfind(path, href.find_first_of("?#", href.find(':')));
    if (at == std::string::npos) return false;
    const std::string changed = change(path);
    return changed != path && changed == b["pathname"] &&
           href.substr(0, at) + changed + href.substr(at + path.size()) == b["href"];
}

bool has_rtl_character(const std::string& input) {
    for (char32_t c : corvala::url::decode_utf8(input)) {
        if (c >= 0x0590 && c <= 0x08FF) return true;  // Hebrew, Arabic, Syriac, Thaana, ...
    }
    return false;
}

// Whether a path (starting with "/") has a segment "." or "..".
bool has_dot_segment(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Returns the rule that explains a difference, or nothing.
std::optional<std::string> explain(const Case& c, const Json& ours, const Json& node) {
    // 1. Against a base with an opaque path, the no scheme state fails unless the input's
    //    first code point is "#"; ada accepts any relative input that merely contains a "#"
    //    ("a#b" against "foo:x" gives "foo:x/a#b").
    if (is_failure(ours) && !is_failure(node) && c.base &&
        (*c.base == "foo:opaque" || *c.base == "about:blank" || *c.base == "blob:https://a/b") &&
        c.input.find('#') != std::string::npos && c.input.find('#') != 0 &&
        node["protocol"] == c.base->substr(0, c.base->find(':') + 1)) {
        return "ada: relative input with a '#' against an opaque-path base";
    }
    // 2. In a non-special URL, ".." as the first segment followed by EOF, "?" or "#" shortens
    //    an empty path and then appends an empty segment: "foo://h/.." is "foo://h/". ada
    //    leaves the path empty ("foo://h").
    if (!is_failure(ours) && !is_failure(node) && ours["pathname"] == "/" &&
        node["pathname"] == "" && same_except(ours, node, {"href", "pathname"}) &&
        differs_by_one_inserted_slash(ours["href"], node["href"])) {
        return "ada: leading '..' in a non-special path leaves no empty segment";
    }
    // 3. Only exactly two code points ("C:") form a Windows drive letter that shortening a
    //    file URL's path keeps; ada keeps any first segment that starts with a letter and ":"
    //    ("file:///a:b/../y" gives "file:///a:b/y" instead of "file:///y").
    if (!is_failure(ours) && !is_failure(node) && ours["protocol"] == "file:" &&
        same_except(ours, node, {"href", "pathname"})) {
        const std::string theirs = node["pathname"];
        const std::string mine = ours["pathname"];
        const std::size_t end = theirs.find('/', 1);
        if (end != std::string::npos && end > 3 && theirs[2] == ':' &&
            std::isalpha(static_cast<unsigned char>(theirs[1])) && theirs.substr(end) == mine) {
            return "ada: file path segment like 'a:b' kept as a drive letter";
        }
    }
    // 4. UTS #46 CheckBidi applies RFC 5893's rule 1 to every label of a Bidi domain name: a
    //    label must start with a character of bidi class L, R or AL. The label U+0661 (an
    //    Arabic-Indic digit, class AN) breaks it, and ICU rejects a host with that label; ada
    //    accepts it.
    if (is_failure(ours) && !is_failure(node) && c.input.find("\u0661") != std::string::npos) {
        return "ada: CheckBidi rule 1 not applied to a label starting with an AN digit";
    }
    // 5. A path never keeps a "." or ".." segment: the path state removes them all. ada stops
    //    removing them after a segment such as ".x" or ".@" ("http://h/a/.x/../b" stays
    //    as it is instead of becoming "http://h/a/b").
    if (!is_failure(ours) && !is_failure(node) && same_except(ours, node, {"href", "pathname"}) &&
        has_dot_segment(node["pathname"]) && !has_dot_segment(ours["pathname"])) {
        return "ada: dot segments kept after a segment starting with '.'";
    }
    // 6. In a Bidi domain name every label is held to the Bidi Rule except LDH labels, which
    //    only must not start with a digit after an RTL label: "\u064a.1a" and "0\u00e0.\u05d0"
    //    fail. ada checks only the labels that have an RTL character of their own.
    if (is_failure(ours) && !is_failure(node) &&
        (c.input.find("\u064a.1a") != std::string::npos ||
         c.input.find("0\u00e0.\u05d0") != std::string::npos)) {
        return "ada: the Bidi Rule not applied to the other labels of a Bidi domain name";
    }
    // 7. "^" is in the path percent-encode set (added to the Standard in 2025); ada 2.9.2
    //    leaves it in paths.
    if (!is_failure(ours) && !is_failure(node) &&
        differs_in_path_by(ours, node,
                           [](const std::string& p) { return replace_all(p, "%5E", "^"); })) {
        return "ada: '^' not percent-encoded in paths";
    }
    // 8. The opaque path state encodes a space right before "?" or "#" as "%20" (the Standard
    //    since 2025, so opaque paths never end in a space); ada keeps the space.
    if (!is_failure(ours) && !is_failure(node) && ours["pathname"] != "" &&
        std::string(ours["pathname"]).front() != '/' &&
        differs_in_path_by(ours, node, [](const std::string& p) {
            return p.ends_with("%20") ? p.substr(0, p.size() - 3) + " " : p;
        })) {
        return "ada: an opaque path's last space before '?' or '#' kept";
    }
    // 9. An R or AL character inside a label that starts with an L character breaks the Bidi
    //    Rule's condition 5 ("a.\u00e9\u0627"); ada accepts some such labels. The rule holds
    //    only where this parser rejects Node's own ASCII form of the host as well.
    if (is_failure(ours) && !is_failure(node) && has_rtl_character(c.input) &&
        !corvala::url::domain_to_ascii(std::string(node["hostname"]))) {
        return "ada: an RTL character inside an LTR label accepted";
    }
    return std::nullopt;
}

constexpr int kCaseCount = 20000;

TEST(UrlDifferential, AgreesWithNodeUrl) {
    const fs::path node = CORVALA_NODE_EXECUTABLE;
    if (node.empty() || !fs::exists(node)) {
        std::printf("Node.js not found (looked for \"%s\"): differential test skipped\n",
                    node.string().c_str());
        GTEST_SKIP() << "Node.js is not installed";
    }

    const fs::path dir = fs::temp_directory_path() /
                         ("corvala-url-diff-" + std::to_string(static_cast<long>(::getpid())));
    fs::create_directories(dir);
    const fs::path corpus = dir / "corpus.jsonl";
    std::vector<Case> cases;
    {
        std::mt19937_64 rng(20240603);
        std::ofstream out(corpus);
        for (int i = 0; i < kCaseCount; ++i) {
            Case c = make_case(rng);
            nlohmann::json line = {{"input", c.input}, {"base", nullptr}};
            if (c.base) line["base"] = *c.base;
            out << line.dump(-1, ' ', true) << '\n';
            cases.push_back(std::move(c));
        }
    }

    const fs::path ours = dir / "ours.jsonl";
    const fs::path theirs = dir / "node.jsonl";
    ASSERT_EQ(
        std::system(
            (quoted(CORVALA_URL_PARSE) + " < " + quoted(corpus) + " > " + quoted(ours)).c_str()),
        0);
    ASSERT_EQ(std::system((quoted(node) + " " + quoted(CORVALA_NODE_URL_SCRIPT) + " < " +
                           quoted(corpus) + " > " + quoted(theirs))
                              .c_str()),
              0);
    const std::vector<std::string> our_lines = read_lines(ours);
    const std::vector<std::string> node_lines = read_lines(theirs);
    ASSERT_EQ(our_lines.size(), cases.size());
    ASSERT_EQ(node_lines.size(), cases.size());

    int differences = 0;
    std::map<std::string, int> explained;
    int failures_agreed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto a = nlohmann::json::parse(our_lines[i], nullptr, false);
        const auto b = nlohmann::json::parse(node_lines[i], nullptr, false);
        if (a == b) {
            if (a.contains("failure")) ++failures_agreed;
            continue;
        }
        if (auto rule = explain(cases[i], a, b)) {
            ++explained[*rule];
            continue;
        }
        ++differences;
        if (differences <= 40) {
            ADD_FAILURE() << "input " << nlohmann::json(cases[i].input).dump() << " base "
                          << nlohmann::json(cases[i].base.value_or("(none)")).dump()
                          << "\n  ours: " << our_lines[i] << "\n  node: " << node_lines[i];
        }
    }
    std::printf("%d cases, %d parse failures on both sides, %d unexplained differences\n",
                kCaseCount, failures_agreed, differences);
    for (const auto& [rule, count] : explained) {
        std::printf("  %d explained: %s\n", count, rule.c_str());
    }
    EXPECT_EQ(differences, 0);
    if (differences == 0) {
        fs::remove_all(dir);
    } else {
        std::printf("corpus and both answers kept in %s\n", dir.string().c_str());
    }
}

}  // namespace
