/*
 * Points the process's XDG_CACHE_HOME at the folder path::resolve_directory gives for the
 * identifier. The users() test has to come first: resolving again from a value already set would
 * nest a second identifier folder inside the first.
 */
#include "shell/cache_home.h"

#include <cstdlib>

#include "shell/commands/path.h"

namespace corvala::cache_home {

void use_own(std::string_view identifier) {
    const char* current = std::getenv("XDG_CACHE_HOME");
    if (current && users(current, identifier)) return;
    path::Environment env;
    env.getenv = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    env.identifier = std::string(identifier);
    auto own = path::resolve_directory(path::Directory::AppCache, env);
    if (!own) return;
    setenv("XDG_CACHE_HOME", own->c_str(), 1);
}

}  // namespace corvala::cache_home
