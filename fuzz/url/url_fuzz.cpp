// Fuzz target: parsing never crashes or trips a sanitizer, the href of a parsed URL parses
// back to the same href, and a failure says why. The input is parsed on its own and against a
// few bases; a first line ending in a NUL byte is used as a base of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using corvala::url::parse;
using corvala::url::Url;

void check_round_trip(const Url& url) {
    const std::string href = url.href();
    // Every getter runs, origin() included (it parses blob: paths).
    const std::string all = url.origin() + url.protocol() + url.username() + url.password() +
                            url.host() + url.hostname() + url.port() + url.pathname() +
                            url.search() + url.hash();
    (void)all;
    const auto again = parse(href);
    if (!again) {
        std::fprintf(stderr, "href does not parse: %s\n", href.c_str());
        std::abort();
    }
    if (again->href() != href) {
        std::fprintf(stderr, "href changed on reparsing:\n  %s\n  %s\n", href.c_str(),
                     again->href().c_str());
        std::abort();
    }
}

void parse_and_check(std::string_view input, const Url* base) {
    const auto url = parse(input, base);
    if (url) return check_round_trip(*url);
    const std::string& description = url.error().description();
    // "invalid URL: " and a reason.
    if (!description.starts_with("invalid URL: ") || description.size() <= 13) {
        std::fprintf(stderr, "a failure without a reason: \"%s\"\n", description.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const Url http_base = *parse("http://user:pass@example.com:8080/a/b/c?q#f");
    static const Url file_base = *parse("file:///C:/dir/file");
    static const Url opaque_base = *parse("foo:opaque?q");
    static const Url non_special_base = *parse("foo://h/a/b");

    parse_and_check(input, nullptr);
    parse_and_check(input, &http_base);
    parse_and_check(input, &file_base);
    parse_and_check(input, &opaque_base);
    parse_and_check(input, &non_special_base);

    const std::size_t nul = input.find('\0');
    if (nul != std::string_view::npos) {
        if (auto base = parse(input.substr(0, nul))) {
            parse_and_check(input.substr(nul + 1), &*base);
        }
    }
    return 0;
}
