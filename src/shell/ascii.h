// ASCII letter case and classes, whatever the process's locale: protocol tokens (URL schemes,
// hosts, accelerator words, file extensions) compare by these rules only. The <cctype>
// functions follow the C locale that the toolkit sets from the environment; in a Turkish one
// tolower('I') is not 'i', and in a Latin-1 one isalpha(0xE9) is true.
#pragma once

#include <string>
#include <string_view>

namespace corvala::ascii {

constexpr bool is_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_alpha(char32_t c) {
    return is_upper(c) || (c >= 'a' && c <= 'z');
}
constexpr bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char32_t c) {
    return is_alpha(c) || is_digit(c);
}
constexpr bool is_hex_digit(char32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char lower(char c) {
    return is_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}
inline std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

// Equal when folded to lower case; bytes outside ASCII compare as they are.
constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace corvala::ascii
