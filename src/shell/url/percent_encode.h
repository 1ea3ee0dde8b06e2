// Percent-encoding and -decoding with the URL Standard's percent-encode sets.
#pragma once

#include <string>
#include <string_view>

namespace corvala::url {

// Each set contains the one before it in this list (except that the fragment set branches
// off the C0 control set and the special-query set off the query set), and every set
// contains all code points above U+007E.
enum class EncodeSet {
    kC0Control,     // C0 controls and above U+007E
    kFragment,      // C0 control + space " < > `
    kQuery,         // C0 control + space " # < >
    kSpecialQuery,  // query + '
    kPath,          // query + ? ^ ` { }
    kUserinfo,      // path + / : ; = @ [ \ ] |
    kComponent,     // userinfo + $ % & + ,
};

// Whether the ASCII byte or the code point c is in the set.
bool in_encode_set(char32_t c, EncodeSet set);

// UTF-8 percent-encodes code point c using set and appends the result to out.
void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set);

// UTF-8 percent-encodes every code point of a valid UTF-8 string and appends to out.
void percent_encode_utf8(std::string& out, std::string_view utf8, EncodeSet set);

// Percent-decodes a byte sequence: "%" followed by two hex digits becomes that byte.
std::string percent_decode(std::string_view input);
// The same, in the text's own storage (a call text of many MiB needs no second copy).
void percent_decode_in_place(std::string& text);

}  // namespace corvala::url
