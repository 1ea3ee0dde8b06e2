#include "shell/gtk/call_filter.h"

#include <nlohmann/json.hpp>

namespace corvala::gtk {

std::string document_url_pattern(std::string_view origin) {
    std::string pattern = "^";
    for (const char c : origin) {
        // Every character the rule dialect gives a meaning to; the rest of an origin
        // (letters, digits, "-", ":", "/") stands for itself.
        if (std::string_view(".*+?()[]\\^$|{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    // The path of a document's URL always begins with "/": the origin ends right before it.
    pattern += '/';
    return pattern;
}

std::string page_call_rules(std::string_view call_scheme, const std::vector<std::string>& heard) {
    nlohmann::json patterns = nlohmann::json::array();
    for (const auto& origin : heard)
        patterns.push_back(document_url_pattern(origin));
    // Appended, not "^" + std::string(...): GCC 12 at -O3 warns a false -Wrestrict there.
    std::string calls = "^";
    calls.append(call_scheme);
    calls += ':';
    // Two rules, because the engine takes one condition on the frame and one on the top
    // document per trigger: a call is blocked unless its own frame shows a heard document,
    // and unless the window's top document is one.
    nlohmann::json rules = nlohmann::json::array();
    for (const char* condition : {"unless-frame-url", "unless-top-url"})
        rules.push_back({{"trigger", {{"url-filter", calls}, {condition, patterns}}},
                         {"action", {{"type", "block"}}}});
    return rules.dump();
}

}  // namespace corvala::gtk
