#include "host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <climits>
#include <optional>
#include <vector>

#include "percent_encode.h"
#include "shell/ascii.h"
#include "shell/lazy_library.h"
#include "unicode.h"

namespace corvala::url {
namespace {

int hex_value(char c) {
    if (ascii::is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Strictly splits on "." (an empty input gives one empty item).
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser. Values saturate above 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. An empty input is a failure.
    if (input.empty()) return std::nullopt;
    // 2-4. A "0x"/"0X" prefix selects hexadecimal, a leading "0" octal.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 5. Nothing left means zero ("0x" and "0" both are).
    if (input.empty()) return 0;
    // 6-7. Every remaining code point must be a digit of the radix.
    std::uint64_t value = 0;
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
    for (char c : input) {
        int digit = 0;
        if (radix == 16 && ascii::is_hex_digit(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && ascii::is_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > kSaturated) value = kSaturated;
    }
    return value;
}

// ICU is opened the first time a domain is not ASCII (see lazy_library.h); its functions
// carry the library's version in their names, as the headers rename them.
struct IcuCalls {
    decltype(&uidna_openUTS46) open = nullptr;
    decltype(&uidna_nameToASCII_UTF8) to_ascii = nullptr;
    decltype(&uidna_nameToUnicodeUTF8) to_unicode = nullptr;
    decltype(&u_charDirection) char_direction = nullptr;
};

const IcuCalls* icu_calls() {
    static const std::optional<IcuCalls> calls = []() -> std::optional<IcuCalls> {
        auto lib = lazy::open("libicuuc.so." CORVALA_STRINGIFY(U_ICU_VERSION_MAJOR_NUM));
        if (!lib) return std::nullopt;
        IcuCalls c;
        if (!lazy::resolve(*lib, CORVALA_STRINGIFY(uidna_openUTS46), c.open) ||
            !lazy::resolve(*lib, CORVALA_STRINGIFY(uidna_nameToASCII_UTF8), c.to_ascii) ||
            !lazy::resolve(*lib, CORVALA_STRINGIFY(uidna_nameToUnicodeUTF8), c.to_unicode) ||
            !lazy::resolve(*lib, CORVALA_STRINGIFY(u_charDirection), c.char_direction))
            return std::nullopt;
        return c;
    }();
    return calls ? &*calls : nullptr;
}

// The ICU UTS #46 processor, opened once and kept for the life of the process:
// nontransitional, CheckJoiners on, UseSTD3ASCIIRules off. CheckBidi is done by check_bidi
// below, not by ICU.
const UIDNA* uts46() {
    static const UIDNA* const idna = []() -> const UIDNA* {
        const IcuCalls* icu = icu_calls();
        if (icu == nullptr) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* handle = icu->open(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
        return U_FAILURE(status) ? nullptr : handle;
    }();
    return idna;
}

// With beStrict false, VerifyDnsLength and CheckHyphens are off: these errors don't count.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT_MAX / 4) return std::nullopt;
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            icu_calls()->to_ascii(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// The Unicode form of an ASCII domain that UTS #46 ToASCII produced: its ACE labels decoded.
std::optional<std::u32string> uts46_to_unicode(std::string_view ascii) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || ascii.size() > INT_MAX / 4) return std::nullopt;
    std::string out(ascii.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            icu_calls()->to_unicode(idna, ascii.data(), static_cast<int32_t>(ascii.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return decode_utf8(out);
    }
    return std::nullopt;
}

constexpr std::uint32_t direction_mask(UCharDirection d) {
    return std::uint32_t{1} << d;
}
constexpr std::uint32_t kL = direction_mask(U_LEFT_TO_RIGHT);
constexpr std::uint32_t kR = direction_mask(U_RIGHT_TO_LEFT);
constexpr std::uint32_t kAL = direction_mask(U_RIGHT_TO_LEFT_ARABIC);
constexpr std::uint32_t kAN = direction_mask(U_ARABIC_NUMBER);
constexpr std::uint32_t kEN = direction_mask(U_EUROPEAN_NUMBER);
constexpr std::uint32_t kNSM = direction_mask(U_DIR_NON_SPACING_MARK);
constexpr std::uint32_t kNeutralOrWeak =
    direction_mask(U_EUROPEAN_NUMBER_SEPARATOR) | direction_mask(U_COMMON_NUMBER_SEPARATOR) |
    direction_mask(U_EUROPEAN_NUMBER_TERMINATOR) | direction_mask(U_OTHER_NEUTRAL) |
    direction_mask(U_BOUNDARY_NEUTRAL) | kNSM;

// Only asked about domains that ICU has already converted, so ICU is loaded; without it no
// character has a direction and no label is an RTL one.
std::uint32_t direction_of(char32_t c) {
    const IcuCalls* icu = icu_calls();
    return icu ? direction_mask(icu->char_direction(static_cast<UChar32>(c))) : 0;
}

// An RTL label in the sense of RFC 5893: one with a character of class R, AL or AN.
bool is_rtl_label(std::u32string_view label) {
    for (char32_t c : label) {
        if ((direction_of(c) & (kR | kAL | kAN)) != 0) return true;
    }
    return false;
}

// ASCII letters, digits and hyphens only.
bool is_ldh_label(std::u32string_view label) {
    for (char32_t c : label) {
        const bool ldh =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ldh) return false;
    }
    return true;
}

// The six conditions of RFC 5893 section 2 (the Bidi Rule) for one non-empty label.
bool satisfies_bidi_rule(std::u32string_view label) {
    // 1. The first character is L (an LTR label), or R or AL (an RTL label).
    const std::uint32_t first = direction_of(label.front());
    if ((first & (kL | kR | kAL)) == 0) return false;
    const bool rtl = (first & (kR | kAL)) != 0;
    // 2 and 5. The classes allowed in each kind of label.
    const std::uint32_t allowed =
        rtl ? (kR | kAL | kAN | kEN | kNeutralOrWeak) : (kL | kEN | kNeutralOrWeak);
    std::uint32_t seen = 0;
    for (char32_t c : label) {
        const std::uint32_t d = direction_of(c);
        if ((d & allowed) == 0) return false;
        seen |= d;
    }
    // 4. An RTL label has European or Arabic digits, not both.
    if (rtl && (seen & kEN) != 0 && (seen & kAN) != 0) return false;
    // 3 and 6. The last character that is no NSM: R, AL, EN or AN in an RTL label, L or EN
    //    in an LTR label.
    std::size_t end = label.size();
    while (end > 0 && direction_of(label[end - 1]) == kNSM)
        --end;
    if (end == 0) return false;
    const std::uint32_t last = direction_of(label[end - 1]);
    return (last & (rtl ? (kR | kAL | kEN | kAN) : (kL | kEN))) != 0;
}

// UTS #46 CheckBidi as the URL Standard applies it: nothing to check unless the domain is a
// Bidi domain name (it has an RTL label); then every label must satisfy the Bidi Rule, except
// that an LDH label passes as long as it does not start with a digit after an RTL label
// (RFC 5893 section 2 shows such a domain meets its requirements: "1.xn--mhb" is valid, a
// "1a" after an Arabic label is not). ICU 72 holds LDH labels to the rule, so the check is
// done here on the domain's Unicode form.
bool check_bidi(std::u32string_view domain) {
    std::vector<std::u32string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find(U'.', start);
        labels.push_back(
            domain.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
        if (dot == std::u32string_view::npos) break;
        start = dot + 1;
    }
    bool bidi_domain = false;
    for (std::u32string_view label : labels)
        bidi_domain = bidi_domain || is_rtl_label(label);
    if (!bidi_domain) return true;
    bool after_rtl_label = false;
    for (std::u32string_view label : labels) {
        if (label.empty()) continue;
        if (is_ldh_label(label)) {
            if (after_rtl_label && label.front() >= '0' && label.front() <= '9') return false;
        } else if (!satisfies_bidi_rule(label)) {
            return false;
        }
        after_rtl_label = after_rtl_label || is_rtl_label(label);
    }
    return true;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool has_ace_label(std::string_view domain) {
    for (std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && ascii::lower(label[0]) == 'x' && ascii::lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    // 1. An ASCII domain with no "xn--" label comes out of UTS #46 ASCII-lowercased, so skip it.
    if (is_ascii(domain) && !has_ace_label(domain)) {
        result.reserve(domain.size());
        for (char c : domain)
            result.push_back(ascii::lower(c));
    } else {
        // 2. Otherwise run UTS #46 ToASCII; any error that counts is a failure, and so is a
        //    domain that breaks CheckBidi.
        auto ascii = uts46_to_ascii(domain);
        if (!ascii) return std::nullopt;
        const auto unicode = uts46_to_unicode(*ascii);
        if (!unicode || !check_bidi(*unicode)) return std::nullopt;
        result = std::move(*ascii);
    }
    // 3. An empty result is a failure.
    if (result.empty()) return std::nullopt;
    // 4. So is a forbidden domain code point.
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

bool ends_in_a_number(std::string_view input) {
    // 1. Split on ".".
    std::vector<std::string_view> parts = split_on_dots(input);
    // 2. A trailing empty part is dropped, unless it is the only one.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    // 3. The last part is all ASCII digits: a number.
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && ascii::is_digit(c);
        if (all_digits) return true;
    }
    // 4. Or the last part parses as an IPv4 number (for example "0x1f").
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // 1-3. Split on "."; a trailing empty part is dropped when there are others.
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // 4. More than four parts is a failure.
    if (parts.size() > 4) return std::nullopt;
    // 5-6. Every part must be an IPv4 number.
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // 7-8. Every part but the last must fit a byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // 9. The last part fills the remaining bytes and must fit them.
    const std::size_t remaining_bytes = 5 - numbers.size();
    if (numbers.back() >= (std::uint64_t{1} << (8 * remaining_bytes))) return std::nullopt;
    // 10-13. Put the parts together.
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    // 1-5. Eight zero pieces, no compression yet.
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> char { return pointer < input.size() ? input[pointer] : '\0'; };
    auto at_eof = [&] { return pointer >= input.size(); };

    // 6. A leading "::" compresses from the start.
    if (c() == ':') {
        if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 7. Read pieces.
    while (!at_eof()) {
        // 7.1. Nine pieces is too many.
        if (piece_index == 8) return std::nullopt;
        // 7.2. "::" in the middle compresses here, once.
        if (c() == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 7.3-7.4. Up to four hex digits.
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !at_eof() && ascii::is_hex_digit(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        // 7.5. A "." means the digits began an embedded IPv4 address.
        if (c() == '.' && !at_eof()) {
            if (length == 0) return std::nullopt;
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!at_eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at_eof() || !ascii::is_digit(c())) return std::nullopt;
                while (!at_eof() && ascii::is_digit(c())) {
                    const unsigned number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // 7.6. A ":" must be followed by more.
        if (!at_eof() && c() == ':') {
            ++pointer;
            if (at_eof()) return std::nullopt;
        } else if (!at_eof()) {
            // 7.7. Anything else is a failure.
            return std::nullopt;
        }
        // 7.8-7.9. Store the piece.
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 8. Move the pieces after the compression to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 9. Without compression there must be exactly eight pieces.
        return std::nullopt;
    }
    return address;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    // 1. A forbidden host code point is a failure.
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // 2-4. Otherwise percent-encode what must be.
    std::string out;
    percent_encode_utf8(out, input, EncodeSet::kC0Control);
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // 1. "[...]" is an IPv6 address.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return std::string("[").append(serialize_ipv6(*address)).append("]");
    }
    // 2. Non-special URLs have opaque hosts.
    if (is_opaque) return parse_opaque_host(input);
    // 3-4. Percent-decode, then UTF-8 decode without BOM.
    const std::string domain = to_valid_utf8(percent_decode(input));
    // 5-6. Domain to ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    // 7. A domain that ends in a number must be an IPv4 address.
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    // 8. Otherwise it is a domain.
    return ascii_domain;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // 2. Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    // 3-4. Write the pieces in lowercase hex, "::" at the compression.
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(kLowerHex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

}  // namespace corvala::url
