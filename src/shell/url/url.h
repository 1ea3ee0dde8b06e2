// A URL Standard (WHATWG) parser and serializer. No exceptions escape: parse() returns
// a URL or an error saying why the input is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace corvala::url {

// The parsed URL record. Getters follow the URL Standard's API (href, origin, ...).
class Url {
  public:
    std::string href() const;      // the serialization
    std::string origin() const;    // "null" for opaque origins
    std::string protocol() const;  // scheme + ":"
    std::string username() const;
    std::string password() const;
    std::string host() const;  // host[:port]
    std::string hostname() const;
    std::string port() const;  // "" when null
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query
    std::string hash() const;    // "" or "#" + fragment

    // Record fields (see the URL Standard's "URL record").
    std::string scheme;
    std::string user;
    std::string pass;
    std::optional<std::string> host_;    // serialized host, or null
    std::optional<std::uint16_t> port_;  // null when default or absent
    std::vector<std::string> path;       // path segments (when !opaque_path)
    std::optional<std::string> opaque;   // opaque path, when the URL has one
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_opaque_path() const { return opaque.has_value(); }
    bool includes_credentials() const { return !user.empty() || !pass.empty(); }
};

// The basic URL parser with an optional base URL. A failure's description is "invalid URL: "
// and the reason, e.g. "invalid URL: a port above 65535"; it is made only on failure.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses input against base, where base is itself parsed first; a base that fails gives
// "invalid base URL: " and its reason.
Result<Url> parse(std::string_view input, std::string_view base);

// The URL serializer; href() is serialize(url).
std::string serialize(const Url& url, bool exclude_fragment = false);

// The URL path serializer; pathname() is serialize_path(url).
std::string serialize_path(const Url& url);

// Whether scheme is one of the special schemes (ftp, file, http, https, ws, wss).
bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme, or nothing (file and non-special schemes).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace corvala::url
