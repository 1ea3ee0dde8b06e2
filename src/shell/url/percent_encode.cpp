#include "percent_encode.h"

#include "unicode.h"

namespace corvala::url {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kUpperHex[byte >> 4]);
    out.push_back(kUpperHex[byte & 0xF]);
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
    switch (set) {
        case EncodeSet::kC0Control:
            return false;
        case EncodeSet::kFragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::kComponent:
            if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
            [[fallthrough]];
        case EncodeSet::kUserinfo:
            if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                (c >= '[' && c <= '^') || c == '|') {
                return true;
            }
            [[fallthrough]];
        case EncodeSet::kPath:
            if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
            return in_encode_set(c, EncodeSet::kQuery);
        case EncodeSet::kSpecialQuery:
            if (c == '\'') return true;
            [[fallthrough]];
        case EncodeSet::kQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    }
    return true;
}

void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (char byte : bytes)
        append_percent_encoded_byte(out, static_cast<unsigned char>(byte));
}

void percent_encode_utf8(std::string& out, std::string_view utf8, EncodeSet set) {
    // Every byte of a multi-byte sequence is above U+007E, so byte-wise membership is the
    // same as code-point membership.
    for (char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if (in_encode_set(byte, set)) {
            append_percent_encoded_byte(out, byte);
        } else {
            out.push_back(ch);
        }
    }
}

void percent_decode_in_place(std::string& text) {
    // Decoding only shrinks the text: what is written never overtakes what is read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            text[out++] = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

std::string percent_decode(std::string_view input) {
    std::string out(input);
    percent_decode_in_place(out);
    return out;
}

}  // namespace corvala::url
