// Fuzz target: the deep-link validator. It never crashes, and a link it accepts can only
// lead to a path of the remote origin: the path is 1 to 2048 bytes starting with "/" that
// cannot end the navigation script's string, and the navigation target parses as a URL of
// RemoteOrigin itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "corvala/settings.h"
#include "lib/navigation.h"
#include "shell/url/url.h"

using corvala::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const auto path = corvala::deep_link_path(link);
    if (!path) return 0;
    require(!path->empty() && path->size() <= 2048 && path->front() == '/',
            "accepted path of the wrong shape: " + *path);
    // The path goes into a single-quoted script string: no quote, backslash or control
    // character may end it early.
    for (const char c : *path) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte > 0x20 && byte < 0x7f && c != '\'' && c != '\\',
                "a path byte that can break the navigation script: " + *path);
    }
    const std::string target = std::string(corvala::settings::kRemoteOrigin) + *path;
    const auto url = corvala::url::parse(target);
    require(url.ok(), "the navigation target does not parse: " + target);
    require(url->origin() == corvala::settings::kRemoteOrigin,
            "the link leaves the remote origin: " + target + " -> " + url->origin());
    return 0;
}
