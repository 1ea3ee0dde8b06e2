// The client keeps the caches it makes — the engine's, the graphics drivers' shader caches,
// fontconfig's, GStreamer's registry — in one folder of its own, $XDG_CACHE_HOME/<identifier>,
// by making that folder the process's XDG_CACHE_HOME at start. The web processes inherit it,
// and the sandbox they run in binds the cache home in: they see the client's own caches and
// none of other programs'. Programs the client starts, and the page's "cache" folder, get
// the user's cache home back: the parent of the client's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvala::cache_home {

// Sets XDG_CACHE_HOME to the client's own cache folder (see above) unless it already is;
// leaves it alone when no cache home can be found (no absolute XDG_CACHE_HOME and no HOME).
// Changes the environment: call it before any other thread starts.
void use_own(std::string_view identifier);

// The user's cache home when `process_value` (the process's XDG_CACHE_HOME) is the client's
// own folder that use_own set; nothing otherwise.
inline std::optional<std::string> users(std::string_view process_value,
                                        std::string_view identifier) {
    if (identifier.empty() || process_value.size() <= identifier.size() + 1 ||
        process_value.front() != '/' || !process_value.ends_with(identifier))
        return std::nullopt;
    std::string_view parent = process_value.substr(0, process_value.size() - identifier.size());
    if (!parent.ends_with('/')) return std::nullopt;
    while (parent.size() > 1 && parent.ends_with('/'))
        parent.remove_suffix(1);
    return std::string(parent);
}

}  // namespace corvala::cache_home
