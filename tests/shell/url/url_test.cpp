// Table-driven tests of the URL parser's hard cases, and the URL forms the client relies on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/unicode.h"
#include "url/url.h"

namespace {

using corvala::url::parse;
using corvala::url::Url;

// Runs literal inputs through the URL parser and compares the outcome with values written out in
// tables. Most tests hand rows of input, optional base and expected href to one helper, which
// parses a row, checks success or failure, and parses the resulting href again. Other tests
// compare error descriptions and getters, or call the encode sets, the UTF-8 decoder and the IPv6
// serializer directly. The tests share no state, so a row can be added or moved freely. The null
// pointer below is the mark for a row whose input must be refused.
constexpr const char* kFailure = nullptr;

// One input, an optional base, and the expected href (kFailure when parsing must fail).
struct HrefCase {
    // A std::string rather than a character pointer, because one row holds a NUL byte inside its
    // input and would otherwise be cut short there.
    std::string input;
    // Written as {} in a row without a base. An empty string would not mean the same: it would be
    // handed to the parser as a base.
    std::optional<std::string> base;
    const char* href;
};

// The test is whether a base is present, not whether it has text. The view passed on points into
// the row, which the caller's vector keeps alive during the call.
corvala::Result<Url> parse_case(const HrefCase& c) {
    if (c.base) return parse(c.input, std::string_view(*c.base));
    return parse(c.input);
}

// The ASSERT lines return from this helper only: the rows after such a failure are skipped, while
// the calling test carries on after its call. A failed EXPECT lets the loop continue with the next
// row. The trace adds the input and base to any failure message, since the line number alone is
// the same for the whole table.
void expect_hrefs(const std::vector<HrefCase>& cases) {
    for (const HrefCase& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\" base \"" + c.base.value_or("(none)") + "\"");
        const auto url = parse_case(c);
        // This compares pointers, not text, so just a null href asks for a failure; an href of ""
        // would be an expected empty result.
        if (c.href == kFailure) {
            // The streamed text is evaluated only when the expectation fails, which is when a URL
            // exists, so reading href() here never touches a failed result.
            EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
        } else {
            // Stops before the dereferences below, which need a parsed URL.
            ASSERT_TRUE(url.ok()) << url.error().description();
            EXPECT_EQ(url->href(), c.href);
            // The serialization parses back to itself.
            const auto again = parse(url->href());
            // The second parse gets no base, so a row with a relative input must still have
            // produced an absolute URL.
            ASSERT_TRUE(again.ok()) << again.error().description();
            EXPECT_EQ(again->href(), url->href());
        }
    }
}

// These rows pin the forms together with near misses. Non-ASCII text becomes UTF-8 before it is
// encoded: U+00E9 is the bytes C3 A9 and so appears as %C3%A9. Text before an "@" is userinfo even
// when it looks like a host name. Port 443 disappears under https because it is that scheme's
// default.
TEST(UrlParse, FormsTheClientRelies) {
    expect_hrefs({
        {"corvala://p/my project", {}, "corvala://p/my%20project"},
        {"corvala://p/\u00e9t\u00e9/\u65e5\u672c",
         {},
         "corvala://p/%C3%A9t%C3%A9/%E6%97%A5%E6%9C%AC"},
        {"Corvala://p/x", {}, "corvala://p/x"},
        {"CORVALA://P/x", {}, "corvala://P/x"},  // an opaque host keeps its case
        {"https://corvala.app:443/x", {}, "https://corvala.app/x"},
        {"https://corvala.app/studio?x=1", {}, "https://corvala.app/studio?x=1"},
        {"https://evil.com@corvala.app", {}, "https://evil.com@corvala.app/"},
        {"https://", {}, kFailure},
        {"https://a b", {}, kFailure},
        {"corvala", {}, kFailure},
        {"http://[::1", {}, kFailure},
        {"http://1.2.3.4.5", {}, kFailure},
    });
}

// Each way to fail says why, in one description that names the input that failed.
TEST(UrlParse, AFailureSaysWhy) {
    // Holds the complete message, so a change to its wording or to its "invalid URL" or "invalid
    // base URL" prefix fails the test.
    struct Case {
        std::string input;
        std::optional<std::string> base;
        const char* description;
    };
    // An empty host gives three different messages, depending on what was seen around it:
    // credentials before it, a port after it, or neither in a special URL. In the last two rows
    // the base is at fault: the text after the prefix is what that base would report if it were
    // parsed alone, and the input "x" is never blamed.
    const Case cases[] = {
        {"corvala", {}, "invalid URL: a relative URL without a base"},
        {"/studio", {}, "invalid URL: a relative URL without a base"},
        {"x", "mailto:info@corvala.app",
         "invalid URL: a relative URL against a base with an opaque path"},
        {"https://user@", {}, "invalid URL: credentials without a host"},
        {"https://:443/x", {}, "invalid URL: a port without a host"},
        {"https://", {}, "invalid URL: a special URL without a host"},
        {"https://a b", {}, "invalid URL: an invalid host"},
        {"http://[::1", {}, "invalid URL: an invalid host"},
        {"file://a%zz/x", {}, "invalid URL: an invalid host"},
        {"https://corvala.app:65536/", {}, "invalid URL: a port above 65535"},
        {"https://corvala.app:44a/", {}, "invalid URL: a port with a character other than a digit"},
        {"x", "corvala", "invalid base URL: a relative URL without a base"},
        {"x", "https://corvala.app:99999", "invalid base URL: a port above 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\" base \"" + c.base.value_or("(none)") + "\"");
        const auto url = c.base ? parse(c.input, std::string_view(*c.base)) : parse(c.input);
        // The error is read next, which needs a failed result. Since this is the test body itself,
        // a row that parses ends the whole test, including the check after the loop.
        ASSERT_FALSE(url.ok()) << "parsed as " << url->href();
        EXPECT_EQ(url.error().description(), c.description);
    }
    // A good base and a good input against it fail nowhere.
    EXPECT_TRUE(parse("x", std::string_view("https://corvala.app/a/")).ok());
}

TEST(UrlParse, GettersOfTheClientsUrls) {
    const auto https = parse("https://corvala.app:443/x");
    ASSERT_TRUE(https);
    // The default port is dropped while parsing, so the getter gives an empty string and not
    // "443"; the host and origin below leave it out for the same reason.
    EXPECT_EQ(https->port(), "");
    EXPECT_EQ(https->host(), "corvala.app");
    EXPECT_EQ(https->origin(), "https://corvala.app");

    const auto http = parse("http://corvala.app");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->origin(), "http://corvala.app");
    // Both URLs have the same host and no visible port, so the scheme alone has to keep their
    // origins apart.
    EXPECT_NE(http->origin(), https->origin());

    const auto credentials = parse("https://evil.com@corvala.app");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->username(), "evil.com");
    // The userinfo has no colon, so all of it is the username and the password stays empty.
    EXPECT_EQ(credentials->password(), "");
    EXPECT_EQ(credentials->hostname(), "corvala.app");
    EXPECT_EQ(credentials->origin(), "https://corvala.app");

    const auto deep_link = parse("corvala://P/my project?a=1#top");
    ASSERT_TRUE(deep_link);
    // The getters keep their delimiters: the protocol ends in a colon, and the search and hash
    // start with "?" and "#". Code that compares a bare scheme name has to allow for this.
    EXPECT_EQ(deep_link->protocol(), "corvala:");
    EXPECT_EQ(deep_link->hostname(), "P");
    EXPECT_EQ(deep_link->pathname(), "/my%20project");
    EXPECT_EQ(deep_link->search(), "?a=1");
    EXPECT_EQ(deep_link->hash(), "#top");
    // This is the four-letter text "null", not an empty string. Two URLs with such an origin
    // compare equal as text, so equality of this getter does not show that they belong together.
    EXPECT_EQ(deep_link->origin(), "null");
}

// One input and every getter, in the order href, origin, protocol, username, password, host,
// hostname, port, pathname, search, hash.
struct GetterCase {
    std::string input;
    // Matched by position, so a row needs exactly eleven strings; one too few or too many makes
    // the vectors unequal even if the rest agrees.
    std::vector<std::string> getters;
};

TEST(UrlParse, Getters) {
    // An empty query and fragment keep their "?" and "#" in the href, yet both getters give an
    // empty string. For the path "//not-a-host/" without a host, the href puts "/." in front,
    // since the path would otherwise be read back as a host; the pathname leaves that prefix out.
    // A blob URL takes its origin from the URL in its path when that is https, but not when it is
    // ftp.
    const std::vector<GetterCase> cases = {
        {"http://u:p@h:81/a?q#f",
         {"http://u:p@h:81/a?q#f", "http://h:81", "http:", "u", "p", "h:81", "h", "81", "/a", "?q",
          "#f"}},
        {"http://h/?#", {"http://h/?#", "http://h", "http:", "", "", "h", "h", "", "/", "", ""}},
        {"foo://h:80", {"foo://h:80", "null", "foo:", "", "", "h:80", "h", "80", "", "", ""}},
        {"web+demo:/.//not-a-host/",
         {"web+demo:/.//not-a-host/", "null", "web+demo:", "", "", "", "", "", "//not-a-host/", "",
          ""}},
        {"mailto:a@b.c?subject=x",
         {"mailto:a@b.c?subject=x", "null", "mailto:", "", "", "", "", "", "a@b.c", "?subject=x",
          ""}},
        {"blob:https://a:8/b",
         {"blob:https://a:8/b", "https://a:8", "blob:", "", "", "", "", "", "https://a:8/b", "",
          ""}},
        {"blob:ftp://a/x",
         {"blob:ftp://a/x", "null", "blob:", "", "", "", "", "", "ftp://a/x", "", ""}},
        {"file:///C:/x", {"file:///C:/x", "null", "file:", "", "", "", "", "", "/C:/x", "", ""}},
        {"ws://h:80/", {"ws://h/", "ws://h", "ws:", "", "", "h", "h", "", "/", "", ""}},
        {"http://[::1]:8080/",
         {"http://[::1]:8080/", "http://[::1]:8080", "http:", "", "", "[::1]:8080", "[::1]", "8080",
          "/", "", ""}},
    };
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse(c.input);
        ASSERT_TRUE(url);
        // The calls must stay in the order the rows use, because the comparison below knows
        // positions and not names.
        const std::vector<std::string> got = {url->href(),     url->origin(),   url->protocol(),
                                              url->username(), url->password(), url->host(),
                                              url->hostname(), url->port(),     url->pathname(),
                                              url->search(),   url->hash()};
        EXPECT_EQ(got, c.getters);
    }
}

// RFC 3986's reference resolution examples, which the URL Standard keeps.
TEST(UrlParse, RelativeReferences) {
    // The last path segment, "d;p", is what a relative path replaces: "g" gives /b/c/g. An input
    // of just "?y" keeps the whole path, "#s" keeps the path and the query, and an empty input
    // keeps both as well.
    const std::string base = "http://a/b/c/d;p?q";
    // A ".." at the root has nothing left to remove and is dropped, so "../../../../g" ends at /g.
    // In "g;x=1/../y" the semicolon does not split a segment: ".." removes "g;x=1" as a whole and
    // leaves /b/c/y. The base "not a base" has no scheme, so that row fails on its base before the
    // input matters.
    expect_hrefs({
        {"g:h", base, "g:h"},
        {"g", base, "http://a/b/c/g"},
        {"./g", base, "http://a/b/c/g"},
        {"g/", base, "http://a/b/c/g/"},
        {"/g", base, "http://a/g"},
        {"//g", base, "http://g/"},
        {"?y", base, "http://a/b/c/d;p?y"},
        {"g?y", base, "http://a/b/c/g?y"},
        {"#s", base, "http://a/b/c/d;p?q#s"},
        {"g#s", base, "http://a/b/c/g#s"},
        {";x", base, "http://a/b/c/;x"},
        {"", base, "http://a/b/c/d;p?q"},
        {".", base, "http://a/b/c/"},
        {"..", base, "http://a/b/"},
        {"../g", base, "http://a/b/g"},
        {"../..", base, "http://a/"},
        {"../../../../g", base, "http://a/g"},
        {"/./g", base, "http://a/g"},
        {"g.", base, "http://a/b/c/g."},
        {"..g", base, "http://a/b/c/..g"},
        {"./../g", base, "http://a/b/g"},
        {"g/./h", base, "http://a/b/c/g/h"},
        {"g;x=1/../y", base, "http://a/b/c/y"},
        {"\\\\g\\h", base, "http://g/h"},    // backslashes are slashes in special URLs
        {"http:g", base, "http://a/b/c/g"},  // same special scheme: relative
        {"https:g", base, "https://g/"},     // another special scheme: absolute
        {"http:", base, "http://a/b/c/d;p?q"},
        {"//", base, kFailure},
        {"x", {}, kFailure},
        {"x", "not a base", kFailure},
        {"#x", "foo:bar", "foo:bar#x"},
        {"x", "foo:bar", kFailure},
        {"a#b", "foo:x", kFailure},  // only a lone fragment resolves against an opaque path
        {"?x", "file:///a/b?q", "file:///a/b?x"},
        {"x", "foo://h/a/b", "foo://h/a/x"},
        {"//k/x", "foo://h/a/b", "foo://k/x"},
    });
}

// Dot segments are recognised with either dot written as %2e, in either letter case, but three
// encoded dots are an ordinary segment. An encoded slash, %2f, does not split a segment and is
// kept as written.
TEST(UrlParse, PathSegments) {
    expect_hrefs({
        {"http://h/a/%2e%2E/b", {}, "http://h/b"},
        {"http://h/a/%2e/b", {}, "http://h/a/b"},
        {"http://h/a/.%2e", {}, "http://h/"},
        {"http://h/a/%2E.", {}, "http://h/"},
        {"http://h/%2e%2e%2e/x", {}, "http://h/%2e%2e%2e/x"},
        {"http://h/a/.x/../b/./c", {}, "http://h/a/b/c"},
        {"http://h/a/..?q", {}, "http://h/?q"},
        {"http://h/../../x", {}, "http://h/x"},
        {"foo://h/..", {}, "foo://h/"},
        {"foo://h/a/..#f", {}, "foo://h/#f"},
        {"web+demo:/..//x", {}, "web+demo:/.//x"},
        {"foo:////x", {}, "foo:////x"},
        {"http://h/a%2fb", {}, "http://h/a%2fb"},
        {"http:\\\\h\\a\\b", {}, "http://h/a/b"},
        {"foo:\\\\h\\a", {}, "foo:\\\\h\\a"},  // not special: an opaque path
        {"foo://h/a\\b", {}, "foo://h/a\\b"},
    });
}

TEST(UrlParse, PercentEncodeSets) {
    // Encoding works on UTF-8 bytes, so U+1F600 becomes four triplets. In userinfo the first colon
    // separates name and password and later ones become %3A; the last "@" before the host ends the
    // userinfo and earlier ones become %40. Empty credentials vanish together with their "@", but
    // an "@" with no host after it is a failure.
    expect_hrefs({
        // path: space " # < > ? ^ ` { } and non-ASCII; | stays
        {"http://h/ \"<>`{}|^", {}, "http://h/%20%22%3C%3E%60%7B%7D|%5E"},
        {"http://h/a^b/^?^#^", {}, "http://h/a%5Eb/%5E?^#^"},  // only the path encodes ^
        {"foo://h/^", {}, "foo://h/%5E"},
        {"^x", "http://h/a/", "http://h/a/%5Ex"},
        {"http://h/\u00e4\U0001F600", {}, "http://h/%C3%A4%F0%9F%98%80"},
        {"http://h/\x01\x7f", {}, "http://h/%01%7F"},
        // query: ' only in special URLs
        {"http://h/?a b'\"<>`", {}, "http://h/?a%20b%27%22%3C%3E`"},
        {"sc://h/?a b'\"<>`", {}, "sc://h/?a%20b'%22%3C%3E`"},
        // fragment: space " < > `
        {"http://h/#a b\"<>`'#", {}, "http://h/#a%20b%22%3C%3E%60'#"},
        // userinfo
        {"http://a:b:c@h/", {}, "http://a:b%3Ac@h/"},
        {"http://a@b@h/", {}, "http://a%40b@h/"},
        {"http://a b;=[]^|:x@h/", {}, "http://a%20b%3B%3D%5B%5D%5E%7C:x@h/"},
        {"http://\u00fc:\u00df@h/", {}, "http://%C3%BC:%C3%9F@h/"},
        {"http://@h/", {}, "http://h/"},
        {"http://:@h/", {}, "http://h/"},
        {"http://user@/x", {}, kFailure},
        {"http://@/", {}, kFailure},
        // opaque paths: only C0 controls and non-ASCII
        {"data:text/plain,a b<>\"", {}, "data:text/plain,a b<>\""},
        {"a:\x01\u00e9", {}, "a:%01%C3%A9"},
        {"javascript:alert(1)", {}, "javascript:alert(1)"},
        {"sc:a^b", {}, "sc:a^b"},
    });
}

// An opaque path never ends in a space: the one space right before "?" or "#" is encoded,
// so dropping the query or fragment leaves a URL that parses back to itself.
TEST(UrlParse, OpaquePathSpaceBeforeQueryOrFragment) {
    // With two spaces before the "?", the first stays raw and the second becomes %20. That one is
    // enough: "sc:a " would lose its space, because spaces at the end of an input are stripped,
    // whereas "sc:a%20" keeps it. A path that already ends in "%20" has no raw space at its end
    // and is left alone.
    expect_hrefs({
        {"non-special:opaque  ?hi", {}, "non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", {}, "non-special:opaque %20#hi"},
        {"sc:a ?q#f", {}, "sc:a%20?q#f"},
        {"sc: #f", {}, "sc:%20#f"},
        {"sc:a \t?q", {}, "sc:a%20?q"},  // the tab is gone before the path is parsed
        {"sc:a b?q", {}, "sc:a b?q"},    // a space inside the path stays
        {"sc:a %20?q", {}, "sc:a %20?q"},
        {"data:x,a ?q", {}, "data:x,a%20?q"},
        {"sc:a  ", {}, "sc:a"},                // trailing spaces of the input are stripped first
        {"sc://h/a ?q", {}, "sc://h/a%20?q"},  // not opaque: the path set encodes spaces
    });
    const auto url = parse("sc:a ?q#f");
    ASSERT_TRUE(url);
    // The encoded space is part of the stored path and not something added when the href is
    // written, so the getter shows it too.
    EXPECT_EQ(url->pathname(), "a%20");
    // The second argument drops the fragment, which leaves "sc:a%20?q"; parsing that must give the
    // same path.
    const auto without_fragment = parse(corvala::url::serialize(*url, true));
    ASSERT_TRUE(without_fragment);
    EXPECT_EQ(without_fragment->pathname(), "a%20");
}

TEST(UrlParse, Ports) {
    // The number is compared with the scheme's default, not its spelling, so "0080" is dropped
    // under http like "80". Under foo, which has no default, 80 stays. Port 0 is a real port and
    // is kept, while a colon with nothing after it means no port. The twenty-digit row does not
    // fit in 64 bits, so the limit of 65535 has to hold while digits are being added up; a sum
    // that wrapped round could end up in range.
    expect_hrefs({
        {"http://h:80/", {}, "http://h/"},
        {"http://h:0080/", {}, "http://h/"},
        {"https://h:443", {}, "https://h/"},
        {"ws://h:80/", {}, "ws://h/"},
        {"wss://h:443/", {}, "wss://h/"},
        {"ftp://h:21/", {}, "ftp://h/"},
        {"http://h:443/", {}, "http://h:443/"},
        {"foo://h:80/", {}, "foo://h:80/"},
        {"http://h:0/", {}, "http://h:0/"},
        {"http://h:65535/", {}, "http://h:65535/"},
        {"http://h:65536/", {}, kFailure},
        {"http://h:99999999999999999999/", {}, kFailure},
        {"http://h:8a/", {}, kFailure},
        {"http://h:-1/", {}, kFailure},
        {"http://h:/", {}, "http://h/"},
        {"http://:80/", {}, kFailure},
        {"foo://:80/", {}, kFailure},
    });
}

TEST(UrlParse, Ipv4Hosts) {
    // The last part fills the bytes that the earlier parts leave. In "1.256" it covers three
    // bytes, and 256 is 0.1.0, giving 1.0.1.0. In "1.2.65535" it covers two, so 65535 is the
    // largest value and 65536 fails. A leading 0 means octal, so 0177 is 127 and 09 is invalid; a
    // bare "0x" counts as zero.
    expect_hrefs({
        {"http://0x7f.1/", {}, "http://127.0.0.1/"},
        {"http://0177.0.0.1/", {}, "http://127.0.0.1/"},
        {"http://2130706433/", {}, "http://127.0.0.1/"},
        {"http://4294967295/", {}, "http://255.255.255.255/"},
        {"http://4294967296/", {}, kFailure},
        {"http://1.2.3.256/", {}, kFailure},
        {"http://256.1.1.1/", {}, kFailure},
        {"http://1.256/", {}, "http://1.0.1.0/"},
        {"http://1.2.65535/", {}, "http://1.2.255.255/"},
        {"http://1.2.65536/", {}, kFailure},
        {"http://0x/", {}, "http://0.0.0.0/"},
        {"http://0x.0x.0/", {}, "http://0.0.0.0/"},
        {"http://1.2.3.4./", {}, "http://1.2.3.4/"},
        {"http://1.2.3.4../", {}, "http://1.2.3.4../"},  // last part empty: not a number
        {"http://1.2.3.09/", {}, kFailure},
        {"http://foo.09/", {}, kFailure},
        {"http://foo.0x/", {}, kFailure},
        {"http://09.foo/", {}, "http://09.foo/"},
        {"http://0x1g/", {}, "http://0x1g/"},  // not a number: a domain
        {"http://%30x7f.1/", {}, "http://127.0.0.1/"},
        {"http://\uff11\uff12\uff17.0.0.1/", {}, "http://127.0.0.1/"},
        {"http://999999999999999999999/", {}, kFailure},
        {"foo://1.2.3.4.5/", {}, "foo://1.2.3.4.5/"},  // opaque hosts are not IPv4
        {"foo://0x7f.1/", {}, "foo://0x7f.1/"},
    });
}

TEST(UrlParse, Ipv6Hosts) {
    expect_hrefs({
        {"http://[::1]/", {}, "http://[::1]/"},
        {"http://[1:0::]/", {}, "http://[1::]/"},
        {"http://[0:0:0:0:0:0:0:0]/", {}, "http://[::]/"},
        {"http://[1:0:0:2:0:0:0:3]/", {}, "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:0:2:0:0:3]/", {}, "http://[1::2:0:0:3]/"},
        {"http://[0:0:1:0:0:1:0:0]/", {}, "http://[::1:0:0:1:0:0]/"},
        {"http://[1:2:3:4:5:6:7::]/", {}, "http://[1:2:3:4:5:6:7:0]/"},
        {"http://[1:2:3:4:5:6:7:8]/", {}, "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[ABCD::00EF]/", {}, "http://[abcd::ef]/"},
        {"http://[::ffff:1.2.3.4]/", {}, "http://[::ffff:102:304]/"},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", {}, "http://[1:2:3:4:5:6:102:304]/"},
        {"foo://[::1]:99/", {}, "foo://[::1]:99/"},
        {"http://[::1.2.3]/", {}, kFailure},
        {"http://[::1.2.3.4.5]/", {}, kFailure},
        {"http://[::01.2.3.4]/", {}, kFailure},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", {}, kFailure},
        {"http://[1::2::3]/", {}, kFailure},
        {"http://[1:2:3:4:5:6:7:8:9]/", {}, kFailure},
        {"http://[1:2:3:4:5:6:7]/", {}, kFailure},
        {"http://[:1]/", {}, kFailure},
        {"http://[1:]/", {}, kFailure},
        {"http://[12345::]/", {}, kFailure},
        {"http://[fe80::1%25eth0]/", {}, kFailure},
        {"http://[::1]x/", {}, kFailure},
        {"http://::1]/", {}, kFailure},
    });
}

TEST(UrlParse, Domains) {
    // The host is percent-decoded, then mapped, then checked, so "%ef%bc%a1" becomes U+FF21 and
    // finally "a". That order is also why "a%25b" fails: it decodes to "a%b", and a percent sign
    // is not allowed in a domain. Opaque hosts skip the decoding and mapping: they keep "%b" and
    // upper case and percent-encode non-ASCII text, but still refuse a space or "<".
    expect_hrefs({
        {"http://EXAMPLE.com/", {}, "http://example.com/"},
        {"http://\u00df.de/", {}, "http://xn--zca.de/"},  // nontransitional: ß is kept
        {"http://fa\u00df.de/", {}, "http://xn--fa-hia.de/"},
        {"http://m\u00fcnchen.de/", {}, "http://xn--mnchen-3ya.de/"},
        {"http://XN--ZCA.de/", {}, "http://xn--zca.de/"},
        {"http://a\u00adb/", {}, "http://ab/"},  // soft hyphen maps to nothing
        {"http://\uff21\uff22\uff23.com/", {}, "http://abc.com/"},
        {"http://a\u3002b/", {}, "http://a.b/"},
        {"http://%ef%bc%a1.com/", {}, "http://a.com/"},
        {"http://-a.b/", {}, "http://-a.b/"},  // CheckHyphens is off
        {"http://ab--c/", {}, "http://ab--c/"},
        {"http://a..b/", {}, "http://a..b/"},  // VerifyDnsLength is off
        {"http://a_b/", {}, "http://a_b/"},    // UseSTD3ASCIIRules is off
        {"http://xn--/", {}, kFailure},
        {"http://xn--a/", {}, kFailure},
        {"http://a\u200db/", {}, kFailure},
        {"http://\u0cf3x/", {}, kFailure},       // a label may not start with a combining mark
        {"http://xn--abc-.com/", {}, kFailure},  // an ACE label must decode to non-ASCII
        {"http://xn--zca-/", {}, kFailure},      // CheckJoiners
        {"http://%ff.com/", {}, kFailure},       // decodes to U+FFFD
        {"http://%zz/", {}, kFailure},
        {"http://a%00b/", {}, kFailure},
        {"http://a^b/", {}, kFailure},
        {"http://a<b/", {}, kFailure},
        {"http://a%25b/", {}, kFailure},
        {"http://\u00ad/", {}, kFailure},  // empty after mapping
        {"foo://a b/", {}, kFailure},
        {"foo://a<b/", {}, kFailure},
        {"foo://a%b/", {}, "foo://a%b/"},
        {"foo://\u00fc/", {}, "foo://%C3%BC/"},
        {"foo://EXAMPLE/", {}, "foo://EXAMPLE/"},
        {"foo://", {}, "foo://"},
    });
}

// CheckBidi: in a domain with an RTL label every label must satisfy RFC 5893's Bidi Rule,
// except LDH labels, which only must not start with a digit after an RTL label.
TEST(UrlParse, BidiDomains) {
    // The number in a row's comment is the condition of the Bidi Rule that the row breaks. Label
    // order matters: "1" before a right-to-left label passes, but "1a" after one fails. The ACE
    // row shows that labels are judged in decoded form, since "xn--mhb" looks like plain
    // left-to-right ASCII.
    expect_hrefs({
        {"https://1.\u064a/x", {}, "https://1.xn--mhb/x"},  // a digit label before the RTL one
        {"http://1.\u05d0/", {}, "http://1.xn--4db/"},
        {"http://a.\u0627/", {}, "http://a.xn--mgb/"},
        {"http://\u064a.a1/", {}, "http://xn--mhb.a1/"},
        {"http://\u0627\u064b/", {}, "http://xn--mgb6e/"},  // AL, then a non-spacing mark
        {"http://\u05d01/", {}, "http://xn--1-zhc/"},       // an RTL label may end in EN
        {"http://\u064a.1a/", {}, kFailure},                // a digit label after an RTL label
        {"http://xn--mhb.1a/", {}, kFailure},               // the same in ACE form
        {"http://0\u00e0.\u05d0/", {}, kFailure},           // 1: a non-LDH label starting with EN
        {"http://\u0661.\u0627/", {}, kFailure},            // 1: an RTL label starting with AN
        {"http://\u05d0a/", {}, kFailure},                  // 2: L in an RTL label
        {"http://\u05d0-/", {}, kFailure},                  // 3: an RTL label ending in ES
        {"http://\u05d01\u0661/", {}, kFailure},            // 4: EN and AN in one RTL label
        {"http://a\u05d0/", {}, kFailure},                  // 5: R in an LTR label
        {"http://a.\u00e9\u0627/", {}, kFailure},           // 5: AL in an LTR label
        {"http://\u00e0!.\u05d0/", {}, kFailure},           // 6: an LTR label ending in ON
        {"http://\u00e0.b/", {}, "http://xn--0ca.b/"},      // no RTL label: nothing to check
    });
}

TEST(UrlParse, FileUrls) {
    // A drive letter is normalised from "C|" to "C:" and ".." does not remove it, so "C:/../.."
    // stays at "C:/", whereas "a:b" is removed like any other segment. A drive letter where a host
    // would stand becomes part of the path. Against a base on D:, "/y" keeps the drive, "/C:/y"
    // brings its own, and "//h/y" names a new host and keeps none.
    expect_hrefs({
        {"file:///C|/x", {}, "file:///C:/x"},
        {"file:C|/x", {}, "file:///C:/x"},
        {"file://C|/x", {}, "file:///C:/x"},
        {"file:///C:/../..", {}, "file:///C:/"},
        {"file:///a:b/../y", {}, "file:///y"},  // "a:b" is no drive letter
        {"file://host/C:/x", {}, "file://host/C:/x"},
        {"file://localhost/x", {}, "file:///x"},
        {"file://LOCALHOST/x", {}, "file:///x"},
        {"file://h/", {}, "file://h/"},
        {"file:/x", {}, "file:///x"},
        {"file:x", {}, "file:///x"},
        {"file:", {}, "file:///"},
        {"file:///./../x", {}, "file:///x"},
        {"file://ex ample/", {}, kFailure},
        {"file://[::1]/", {}, "file://[::1]/"},
        {"file://xn--zca/", {}, "file://xn--zca/"},
        {"/C:/y", "file:///D:/x", "file:///C:/y"},
        {"/y", "file:///D:/x", "file:///D:/y"},
        {"C|", "file:///D:/x", "file:///C:"},
        {"y", "file:///D:/x", "file:///D:/y"},
        {"..", "file:///D:/x", "file:///D:/"},
        {"//h/y", "file:///D:/x", "file://h/y"},
        {"\\\\x\\y", "file:///C:/z", "file://x/y"},
        {"y", "file://h/a/b", "file://h/a/y"},
    });
}

TEST(UrlParse, WhitespaceAndControls) {
    // Tabs and line breaks are removed anywhere, even inside the scheme, while controls and spaces
    // are stripped only at the ends. The explicit length of 16 is needed because the text starts
    // with a NUL, at which a plain character pointer would end. It counts the fifteen written
    // characters and the literal's closing NUL, which is stripped as a control too.
    expect_hrefs({
        {"ht\ttp://h/\na\rb", {}, "http://h/ab"},
        {"  http://h/  ", {}, "http://h/"},
        {std::string("\0\x1f http://h/x\x01 ", 16), {}, "http://h/x"},
        {"http://h/a b", {}, "http://h/a%20b"},
        {"http://h\t.com/", {}, "http://h.com/"},
        {"", {}, kFailure},
        {" ", {}, kFailure},
        {"1http://h/", {}, kFailure},
        {"a1+.-://h/", {}, "a1+.-://h/"},
    });
}

TEST(UrlParse, InvalidUtf8IsReplacementCharacter) {
    // The number of replacement characters follows from where a sequence stops being possible. E2
    // 82 is a valid start, so it counts once. C0 never starts a sequence, ED may not be followed
    // by A0 (a surrogate), and F4 may not be followed by 90 (above U+10FFFF), so in those rows
    // each byte counts by itself. The replacement character is refused in a domain but encoded in
    // an opaque host.
    expect_hrefs({
        {"http://h/\xff", {}, "http://h/%EF%BF%BD"},
        {"http://h/\xc3", {}, "http://h/%EF%BF%BD"},
        {"http://h/\xe2\x82x", {}, "http://h/%EF%BF%BDx"},  // one U+FFFD for the truncated run
        {"http://h/\xc0\x80", {}, "http://h/%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xed\xa0\x80", {}, "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/?\xff#\xff", {}, "http://h/?%EF%BF%BD#%EF%BF%BD"},
        {"http://\xff/", {}, kFailure},
        {"foo://\xff/", {}, "foo://%EF%BF%BD/"},
        {"a:\xf4\x90\x80\x80", {}, "a:%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    });
}

TEST(UrlSerialize, ExcludeFragment) {
    const auto url = parse("http://h/p?q#f");
    ASSERT_TRUE(url);
    // Passing true drops "#f" and leaves the query; without the argument the fragment is kept.
    EXPECT_EQ(corvala::url::serialize(*url, true), "http://h/p?q");
    EXPECT_EQ(corvala::url::serialize(*url), "http://h/p?q#f");
}

// Which printable ASCII characters each percent-encode set adds to the one it extends.
TEST(UrlPercentEncode, SetsContainExactlyTheirCharacters) {
    using corvala::url::EncodeSet;
    // Each string must list its characters in ASCII order, because the loop below collects them in
    // that order and compares the two strings whole.
    const std::vector<std::pair<EncodeSet, std::string>> sets = {
        {EncodeSet::kC0Control, ""},
        {EncodeSet::kFragment, " \"<>`"},
        {EncodeSet::kQuery, " \"#<>"},
        {EncodeSet::kSpecialQuery, " \"#'<>"},
        {EncodeSet::kPath, " \"#<>?^`{}"},
        {EncodeSet::kUserinfo, " \"#/:;<=>?@[\\]^`{|}"},
        {EncodeSet::kComponent, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
    };
    for (const auto& [set, members] : sets) {
        std::string got;
        // Going through the full printable range finds a surplus character as well as a missing
        // one.
        for (char32_t c = 0x20; c <= 0x7E; ++c) {
            if (corvala::url::in_encode_set(c, set)) got.push_back(static_cast<char>(c));
        }
        EXPECT_EQ(got, members);
        // C0 controls, DEL and everything beyond ASCII are in every set.
        EXPECT_TRUE(corvala::url::in_encode_set(0x00, set));
        // 0x1F and 0x7F are the neighbours of the range scanned above, so an off-by-one at either
        // end of it would show here.
        EXPECT_TRUE(corvala::url::in_encode_set(0x1F, set));
        EXPECT_TRUE(corvala::url::in_encode_set(0x7F, set));
        EXPECT_TRUE(corvala::url::in_encode_set(0xE9, set));
    }
    std::string encoded;
    corvala::url::percent_encode_code_point(encoded, 0xFFFD, EncodeSet::kC0Control);
    EXPECT_EQ(encoded, "%EF%BF%BD");
    // A percent sign without two hex digits after it is copied as it stands, whether the digits
    // are wrong, as in "%zz", or the text ends too early, as in "%4".
    EXPECT_EQ(corvala::url::percent_decode("%41%zz%4"), "A%zz%4");
}

TEST(UrlUnicode, DecodeReplacesMaximalSubparts) {
    using corvala::url::decode_utf8;
    EXPECT_EQ(decode_utf8("a\xc3\xa4"), U"a\u00e4");
    EXPECT_EQ(decode_utf8("\xf0\x9f\x98\x80"), U"\U0001F600");
    // Three bytes of a four-byte sequence are one valid but unfinished start and give a single
    // U+FFFD. In the next line the "x" that breaks the sequence must survive as a character of its
    // own.
    EXPECT_EQ(decode_utf8("\xf0\x9f\x98"), U"\uFFFD");
    EXPECT_EQ(decode_utf8("\xf0\x9f\x98x"), U"\uFFFDx");
    EXPECT_EQ(decode_utf8("\x80\xbf"), U"\uFFFD\uFFFD");
    // E0 has to be followed by A0 to BF, so the sequence already breaks at the first 80. E0 and
    // the two stray continuation bytes are then replaced one by one.
    EXPECT_EQ(decode_utf8("\xe0\x80\x80"), U"\uFFFD\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(decode_utf8("\xef\xbb\xbfx"), U"\uFEFFx");            // no BOM removal
}

TEST(UrlHost, Ipv6SerializerCompressesFirstLongestRun) {
    using corvala::url::serialize_ipv6;
    EXPECT_EQ(serialize_ipv6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
    EXPECT_EQ(serialize_ipv6({1, 0, 0, 0, 0, 0, 0, 0}), "1::");
    EXPECT_EQ(serialize_ipv6({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
    // Runs of a single zero are not shortened, so this address keeps all eight pieces.
    EXPECT_EQ(serialize_ipv6({1, 0, 1, 0, 1, 0, 1, 0}), "1:0:1:0:1:0:1:0");
    // Two runs of two zeros tie and the first is shortened. In the next line the later run has
    // three zeros and wins over the earlier run of two.
    EXPECT_EQ(serialize_ipv6({1, 0, 0, 1, 0, 0, 1, 1}), "1::1:0:0:1:1");
    EXPECT_EQ(serialize_ipv6({1, 0, 0, 1, 0, 0, 0, 1}), "1:0:0:1::1");
    EXPECT_EQ(serialize_ipv6({0xabcd, 0xef, 0, 0, 0, 0, 0, 0x1234}), "abcd:ef::1234");
}

}  // namespace
