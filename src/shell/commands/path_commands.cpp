// Path commands: the standard folders and POSIX path arithmetic. Nothing here touches the
// file system except reading user-dirs.dirs for the user folders.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "corvala/settings.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/cache_home.h"
#include "shell/commands/path.h"
#include "shell/commands/register.h"

namespace corvala::commands {

namespace {

constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    text.resize(kMaxUserDirsBytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string executable_path() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string current_dir() {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return "/";
    return buffer;
}

path::Environment process_environment(const App& app) {
    path::Environment env;
    env.getenv = [identifier = app.context().config.identifier](
                     std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        // The process runs with a cache home of its own (shell/cache_home.h); the page asks
        // for the user's.
        if (name == "XDG_CACHE_HOME") {
            if (auto users = cache_home::users(value, identifier)) return users;
        }
        return std::string(value);
    };
    env.read_file = read_small_file;
    env.identifier = app.context().config.identifier;
    env.package_name = settings::kPackageName;
    env.executable_path = executable_path();
    return env;
}

Result<path::Directory> directory_arg(const Invoke& invoke) {
    auto value = required_arg(invoke, "directory");
    if (!value) return value.error();
    const Json& v = **value;
    std::optional<path::Directory> directory;
    if (v.is_number_integer())
        directory = path::directory_from_number(v.get<long long>());
    else if (v.is_string())
        directory = path::directory_from_name(v.get<std::string>());
    else
        return invalid_arg(invoke, "directory", invalid_type(v, "a folder number or name"));
    if (!directory) return invalid_arg(invoke, "directory", "unknown folder " + v.dump());
    return *directory;
}

Result<std::vector<std::string>> strings_arg(const Invoke& invoke, std::string_view name) {
    return array_arg<std::string>(
        invoke, name, "an array of strings", [](const Json& item) -> Result<std::string> {
            if (!item.is_string()) return make_error(invalid_type(item, "a string in the array"));
            return item.get<std::string>();
        });
}

void path_command(App& app, std::string_view name, std::function<Json(const std::string&)> fn) {
    app.register_command("plugin:path|" + std::string(name),
                         [fn = std::move(fn)](App&, Invoke& invoke) {
                             auto path = string_arg(invoke, "path");
                             if (!path) return invoke.reject(path.error().description());
                             invoke.resolve(fn(*path));
                         });
}

}  // namespace

void register_path_commands(App& app) {
    // {"directory": <number or name>, "path"?: <relative path joined onto the folder>}
    app.register_command("plugin:path|resolve_directory", [](App& a, Invoke& invoke) {
        auto directory = directory_arg(invoke);
        if (!directory) return invoke.reject(directory.error().description());
        auto sub = optional_string_arg(invoke, "path");
        if (!sub) return invoke.reject(sub.error().description());
        auto folder = path::resolve_directory(*directory, process_environment(a));
        if (!folder) return invoke.reject(folder.error().description());
        if (!sub->has_value() || (*sub)->empty()) return invoke.resolve(*folder);
        const std::string parts[] = {*folder, **sub};
        invoke.resolve(path::join(parts));
    });
    app.register_command("plugin:path|resolve", [](App&, Invoke& invoke) {
        auto paths = strings_arg(invoke, "paths");
        if (!paths) return invoke.reject(paths.error().description());
        invoke.resolve(path::resolve(*paths, current_dir()));
    });
    app.register_command("plugin:path|join", [](App&, Invoke& invoke) {
        auto paths = strings_arg(invoke, "paths");
        if (!paths) return invoke.reject(paths.error().description());
        invoke.resolve(path::join(*paths));
    });
    path_command(app, "normalize", [](const std::string& p) { return Json(path::normalize(p)); });
    path_command(app, "dirname", [](const std::string& p) { return Json(path::dirname(p)); });
    path_command(app, "extname", [](const std::string& p) { return Json(path::extname(p)); });
    path_command(app, "is_absolute",
                 [](const std::string& p) { return Json(path::is_absolute(p)); });
    app.register_command("plugin:path|basename", [](App&, Invoke& invoke) {
        auto p = string_arg(invoke, "path");
        if (!p) return invoke.reject(p.error().description());
        auto ext = optional_string_arg(invoke, "ext");
        if (!ext) return invoke.reject(ext.error().description());
        invoke.resolve(path::basename(*p, ext->value_or("")));
    });
}

}  // namespace corvala::commands
