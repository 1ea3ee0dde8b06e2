// The URL record's serializers and the getters of the URL Standard's API.
#include "url.h"

namespace corvala::url {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp") return 21;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string serialize_path(const Url& url) {
    // 1. An opaque path is written as it is.
    if (url.opaque) return *url.opaque;
    // 2-3. Otherwise "/" before every segment.
    std::string out;
    for (const std::string& segment : url.path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string serialize(const Url& url, bool exclude_fragment) {
    // 1. The scheme and ":".
    std::string out = url.scheme + ":";
    // 2. "//", credentials, host and port when there is a host.
    if (url.host_) {
        out += "//";
        if (url.includes_credentials()) {
            out += url.user;
            if (!url.pass.empty()) out += ":" + url.pass;
            out.push_back('@');
        }
        out += *url.host_;
        if (url.port_) out.append(":").append(std::to_string(*url.port_));
    }
    // 3. Without a host, a path starting with an empty segment gets "/." so that it is not
    //    read back as a host.
    if (!url.host_ && !url.opaque && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    // 4. The path.
    out += serialize_path(url);
    // 5. "?" and the query.
    if (url.query) out += "?" + *url.query;
    // 6. "#" and the fragment.
    if (!exclude_fragment && url.fragment) out += "#" + *url.fragment;
    return out;
}

std::string Url::href() const {
    return serialize(*this);
}

std::string Url::origin() const {
    // blob: URLs take the origin of the http(s) URL in their path.
    if (scheme == "blob") {
        auto path_url = parse(serialize_path(*this));
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
            return path_url->origin();
        }
        return "null";
    }
    // Tuple origins: scheme, host and port.
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
        scheme == "wss") {
        std::string out = scheme + "://" + host_.value_or("");
        if (port_) out.append(":").append(std::to_string(*port_));
        return out;
    }
    // Everything else, file: included, has an opaque origin.
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}
std::string Url::username() const {
    return user;
}
std::string Url::password() const {
    return pass;
}

std::string Url::host() const {
    if (!host_) return "";
    if (!port_) return *host_;
    return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
    return host_.value_or("");
}
std::string Url::port() const {
    return port_ ? std::to_string(*port_) : "";
}
std::string Url::pathname() const {
    return serialize_path(*this);
}

std::string Url::search() const {
    if (!query || query->empty()) return "";
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return "";
    return "#" + *fragment;
}

}  // namespace corvala::url
