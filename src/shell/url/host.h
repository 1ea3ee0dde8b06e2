// The URL Standard's host parser and the host serializer, plus the pieces the parser uses on
// their own (IPv4, IPv6, opaque hosts, domain to ASCII).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvala::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Host parsing: returns the serialized host, or nothing on failure. is_opaque is true for
// URLs whose scheme is not special.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The pieces of host parsing.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::optional<std::string> parse_opaque_host(std::string_view input);
std::optional<std::string> domain_to_ascii(std::string_view domain);
bool ends_in_a_number(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);  // without the brackets

}  // namespace corvala::url
