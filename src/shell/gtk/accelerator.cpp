#include "shell/gtk/accelerator.h"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/ascii.h"

namespace corvala::gtk {
namespace {

std::optional<GdkModifierType> modifier_of(const std::string& word) {
    static const std::array<std::pair<const char*, GdkModifierType>, 12> kModifiers = {{
        {"cmdorctrl", GDK_CONTROL_MASK},
        {"commandorcontrol", GDK_CONTROL_MASK},
        {"ctrl", GDK_CONTROL_MASK},
        {"control", GDK_CONTROL_MASK},
        {"shift", GDK_SHIFT_MASK},
        {"alt", GDK_MOD1_MASK},
        {"option", GDK_MOD1_MASK},
        {"super", GDK_SUPER_MASK},
        {"cmd", GDK_SUPER_MASK},
        {"command", GDK_SUPER_MASK},
        {"meta", GDK_SUPER_MASK},
        {"win", GDK_SUPER_MASK},
    }};
    for (const auto& [name, mask] : kModifiers)
        if (word == name) return mask;
    return std::nullopt;
}

guint named_key(const std::string& word) {
    static const std::array<std::pair<const char*, guint>, 36> kKeys = {{
        {"plus", GDK_KEY_plus},
        {"space", GDK_KEY_space},
        {"tab", GDK_KEY_Tab},
        {"enter", GDK_KEY_Return},
        {"return", GDK_KEY_Return},
        {"escape", GDK_KEY_Escape},
        {"esc", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},
        {"del", GDK_KEY_Delete},
        {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},
        {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},
        {"up", GDK_KEY_Up},
        {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},
        {"right", GDK_KEY_Right},
        {"arrowup", GDK_KEY_Up},
        {"arrowdown", GDK_KEY_Down},
        {"arrowleft", GDK_KEY_Left},
        {"arrowright", GDK_KEY_Right},
        {"minus", GDK_KEY_minus},
        {"equal", GDK_KEY_equal},
        {"comma", GDK_KEY_comma},
        {"period", GDK_KEY_period},
        {"slash", GDK_KEY_slash},
        {"backslash", GDK_KEY_backslash},
        {"semicolon", GDK_KEY_semicolon},
        {"quote", GDK_KEY_apostrophe},
        {"backquote", GDK_KEY_grave},
        {"bracketleft", GDK_KEY_bracketleft},
        {"bracketright", GDK_KEY_bracketright},
        {"printscreen", GDK_KEY_Print},
        {"capslock", GDK_KEY_Caps_Lock},
    }};
    for (const auto& [name, key] : kKeys)
        if (word == name) return key;
    return 0;
}

guint punctuation_key(char c) {
    static const std::array<std::pair<char, guint>, 13> kKeys = {{
        {'-', GDK_KEY_minus},
        {'=', GDK_KEY_equal},
        {',', GDK_KEY_comma},
        {'.', GDK_KEY_period},
        {'/', GDK_KEY_slash},
        {'\\', GDK_KEY_backslash},
        {';', GDK_KEY_semicolon},
        {'\'', GDK_KEY_apostrophe},
        {'`', GDK_KEY_grave},
        {'[', GDK_KEY_bracketleft},
        {']', GDK_KEY_bracketright},
        {'+', GDK_KEY_plus},
        {'*', GDK_KEY_asterisk},
    }};
    for (const auto& [ch, key] : kKeys)
        if (c == ch) return key;
    return 0;
}

guint key_of(const std::string& word) {
    if (word.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(word[0]);
        if (ascii::is_alpha(c)) return GDK_KEY_a + static_cast<guint>(c - 'a');
        if (ascii::is_digit(c)) return GDK_KEY_0 + static_cast<guint>(c - '0');
        return punctuation_key(word[0]);
    }
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
        std::all_of(word.begin() + 1, word.end(),
                    [](unsigned char c) { return ascii::is_digit(c); })) {
        const int n = std::stoi(word.substr(1));
        if (n >= 1 && n <= 24 && word[1] != '0') return GDK_KEY_F1 + static_cast<guint>(n - 1);
        return 0;
    }
    return named_key(word);
}

std::vector<guint> extra_keys_of(guint key) {
    if (key == GDK_KEY_plus) return {GDK_KEY_KP_Add, GDK_KEY_equal};
    if (key == GDK_KEY_minus) return {GDK_KEY_KP_Subtract};
    if (key >= GDK_KEY_0 && key <= GDK_KEY_9) return {GDK_KEY_KP_0 + (key - GDK_KEY_0)};
    return {};
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    // Split on "+"; a "+" as the key itself is written "...++" or just "+".
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && !current.empty()) {
            words.push_back(ascii::lower(current));
            current.clear();
        } else if (c == '+' && i + 1 == text.size()) {
            current.push_back('+');
        } else if (c == '+') {
            return std::nullopt;  // an empty part: "Ctrl++R", "+R"
        } else if (c == ' ') {
            continue;
        } else {
            current += c;
        }
    }
    if (current.empty()) return std::nullopt;
    words.push_back(ascii::lower(current));

    Accelerator accel;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        auto modifier = modifier_of(words[i]);
        if (!modifier) return std::nullopt;
        accel.modifiers = GdkModifierType(accel.modifiers | *modifier);
    }
    accel.key = key_of(words.back());
    if (accel.key == 0) return std::nullopt;
    accel.extra_keys = extra_keys_of(accel.key);
    return accel;
}

std::string to_mnemonic(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&' && i + 1 < label.size() &&
                   ascii::is_alnum(static_cast<unsigned char>(label[i + 1]))) {
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

std::string plain_label(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&' && i + 1 < label.size() &&
                   ascii::is_alnum(static_cast<unsigned char>(label[i + 1]))) {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace corvala::gtk
