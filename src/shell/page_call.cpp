#include "shell/page_call.h"

#include <charconv>
#include <utility>
#include <vector>

#include "shell/url/percent_encode.h"

namespace corvala {
namespace {

// Deeper than any page call needs. Commands copy and serialise what they are sent, and both
// recurse once per level: a call nested a million levels deep would exhaust the stack.
constexpr std::size_t kMaxPageCallDepth = 256;

// Whether the arrays and objects of JSON text nest deeper than `limit` (brackets inside
// strings do not count).
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The byte offset of the first byte that does not belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF included), or npos.
std::size_t invalid_utf8_at(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
        if (b >= 0xc2 && b <= 0xdf) {
            length = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            length = 3;
            if (b == 0xe0) low = 0xa0;
            if (b == 0xed) high = 0x9f;  // U+D800 to U+DFFF are not characters
        } else if (b >= 0xf0 && b <= 0xf4) {
            length = 4;
            if (b == 0xf0) low = 0x90;
            if (b == 0xf4) high = 0x8f;
        } else {
            return i;
        }
        if (i + length > text.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

Error malformed(std::string what) {
    return make_error("malformed request: " + std::move(what));
}

}  // namespace

std::string encode_page_call(std::string_view json_text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(json_text.size());
    for (char ch : json_text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7e && c != '%') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

Error page_call_too_large() {
    return make_error("request too large (more than " + std::to_string(kMaxPageCallText) +
                      " bytes)");
}

Result<CallPiece> read_call_piece(std::string_view text) {
    const auto unnamed = [] {
        return malformed("a piece of a call not named \"ID OFFSET LENGTH\"");
    };
    std::uint64_t numbers[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (!text.starts_with(' ')) return unnamed();
            text.remove_prefix(1);
        }
        if (text.empty() || text.front() < '0' || text.front() > '9') return unnamed();
        const auto [next, error] =
            std::from_chars(text.data(), text.data() + text.size(), numbers[i]);
        if (error != std::errc()) return unnamed();
        text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    }
    if (!text.empty() || numbers[1] >= numbers[2]) return unnamed();
    return CallPiece{numbers[0], numbers[1], numbers[2]};
}

Result<PageCall> read_page_call(std::string text) {
    if (text.size() > kMaxPageCallText) return page_call_too_large();
    url::percent_decode_in_place(text);
    const std::string& json_text = text;
    if (auto at = invalid_utf8_at(json_text); at != std::string_view::npos)
        return malformed("not valid Unicode: the bytes at offset " + std::to_string(at) +
                         " are not UTF-8");
    // The JSON reader takes a NUL byte for the end of its input and would answer the value
    // before it, whatever follows. No JSON text holds a raw NUL (a string writes it \u0000).
    if (auto nul = json_text.find('\0'); nul != std::string::npos)
        return malformed("not one JSON value: a NUL byte at offset " + std::to_string(nul));
    if (nested_deeper_than(json_text, kMaxPageCallDepth))
        return malformed("nested too deeply (more than " + std::to_string(kMaxPageCallDepth) +
                         " levels)");
    Json body;
    try {
        body = Json::parse(json_text);
    } catch (const Json::parse_error& e) {
        // JSON.stringify writes a lone surrogate as an escape ("\ud800"); it stands for no
        // character, so the text cannot be read as Unicode.
        if (std::string_view(e.what()).find("surrogate") != std::string_view::npos)
            return malformed(
                "not valid Unicode: a string holds a lone surrogate escape (\\uD800 to "
                "\\uDFFF without its pair)");
        // `byte` counts from 1: where reading stopped.
        if (std::string_view(e.what()).ends_with("; expected end of input"))
            return malformed("not one JSON value: more text after it at byte " +
                             std::to_string(e.byte));
        return malformed("not JSON (reading stopped at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception&) {
        // A number beyond the range of a double ("2e308") is valid JSON the reader refuses.
        return malformed("not JSON: a number out of range");
    }
    if (!body.is_object()) return malformed("expected a JSON object");
    auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) return malformed("\"cmd\" must be a string");
    PageCall call{cmd->get<std::string>(), Json::object()};
    if (auto args = body.find("args"); args != body.end() && !args->is_null()) {
        if (!args->is_object()) return malformed("\"args\" must be an object");
        call.args = std::move(*args);
    }
    return call;
}

bool larger_than(const Json& value, std::size_t limit) {
    // `seen` plus the values waiting in `todo` is a lower bound of the count.
    std::size_t seen = 0;
    std::vector<const Json*> todo = {&value};
    while (!todo.empty()) {
        const Json* v = todo.back();
        todo.pop_back();
        seen += v->is_string() ? 1 + v->get_ref<const std::string&>().size() / 16 : 1;
        if (seen > limit) return true;
        if (!v->is_structured()) continue;
        for (const Json& child : *v) {
            if (seen + todo.size() + 1 > limit) return true;
            todo.push_back(&child);
        }
    }
    return false;
}

}  // namespace corvala
