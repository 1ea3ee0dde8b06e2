// UTF-8 decoding and encoding as the WHATWG Encoding Standard defines them: every invalid
// byte sequence decodes to one U+FFFD per maximal invalid subpart, so no input is rejected.
#pragma once

#include <string>
#include <string_view>

namespace corvala::url {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-8 decode without BOM (a leading BOM is kept as U+FEFF).
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of code point c to out.
void append_utf8(std::string& out, char32_t c);

// decode_utf8 followed by encoding: the same text with invalid sequences replaced.
std::string to_valid_utf8(std::string_view bytes);

// The number of code points in a valid UTF-8 string.
std::size_t code_point_length(std::string_view utf8);

}  // namespace corvala::url
