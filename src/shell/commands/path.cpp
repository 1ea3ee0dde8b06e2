/*
 * Works on slash-separated paths as plain text and finds the standard folders from environment
 * variables, the user-dirs file and fallbacks under the home folder. The text functions build on
 * `normalize` and `strip_trailing`, without looking at the file system. `resolve_directory` picks
 * a folder's rule and passes through `base_dir`, `user_dir` or `app_dir`, which get variables and
 * file text through the callbacks in `Environment`. An error from a missing home folder is handed
 * up unchanged.
 */
#include "shell/commands/path.h"

#include <array>
#include <utility>
#include <vector>

#include "shell/names.h"

namespace corvala::path {

namespace {

// The parts are views into `path`, so its text must outlive them. Empty parts are dropped: "a//b/"
// gives "a" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The path without its trailing separators; the root stays "/".
std::string_view strip_trailing(std::string_view path) {
    // Stopping at one character keeps the root from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// A normalised absolute folder as the folder functions hand it out: no trailing "/".
std::string folder(std::string_view path) {
    // The view points into the temporary that `normalize` returns, which lives until the end of
    // this statement, so the copy has to be made here.
    return std::string(strip_trailing(normalize(path)));
}

}  // namespace

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// Resolves "." and ".." by text alone and keeps one trailing slash if there was one:
// "/a/./b/../c/" becomes "/a/c/".
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." removes the part before it unless that is itself an unresolved "..". With
            // nothing to remove, a relative path keeps it, so "../../a" stays whole, while an
            // absolute path drops it, so "/../a" becomes "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // Must come before the trailing slash is added, or "/" would become "//" and "a/../" would
    // become "./".
    if (kept.empty()) return absolute ? "/" : ".";
    if (trailing) out += '/';
    return out;
}

// A later absolute part does not start over as it does in `resolve`: "a" and "/b" give "a/b". With
// no text at all the result is ".".
std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    // Goes from the last part backwards and stops at the first absolute one, so "/a", "/b", "c"
    // give "/b/c". `cwd` goes in front only when no part is absolute.
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = is_absolute(*it);
    }
    if (!absolute)
        resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    return folder(resolved);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    const std::string_view stripped = strip_trailing(path);
    if (stripped == "/") return "/";
    const std::size_t slash = stripped.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::size_t cut = slash;
    // Skips a run of slashes before the last name: in "/a//b" the last slash is at 3, the cut
    // moves to 2 and "/a" is left. A cut at 0 means the parent is the root.
    while (cut > 0 && stripped[cut - 1] == '/')
        --cut;
    if (cut == 0) return "/";
    return std::string(stripped.substr(0, cut));
}

std::string basename(std::string_view path, std::string_view ext) {
    const std::string_view stripped = strip_trailing(path);
    if (stripped == "/") return "";
    const std::size_t slash = stripped.rfind('/');
    std::string_view name = slash == std::string_view::npos ? stripped : stripped.substr(slash + 1);
    // The extension is removed only when something remains before it: "a.txt" loses ".txt", but a
    // file named just ".txt" keeps its name.
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
        name.remove_suffix(ext.size());
    return std::string(name);
}

std::string extname(std::string_view path) {
    const std::string name = basename(path);
    const std::size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return "";
    // A dot among the leading ones starts no extension, so ".bashrc" has none. "a.tar.gz" gives
    // ".gz" and "a." gives ".".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return "";
    return name.substr(dot);
}

// ---- standard folders ------------------------------------------------------------------------

namespace {

// Numbers are matched against the enum values in these rows, not against row positions, so the
// order of the rows is free.
constexpr NameTable<Directory, 23> kDirectoryNames = {{
    {Directory::Audio, "audio"},
    {Directory::Cache, "cache"},
    {Directory::Config, "config"},
    {Directory::Data, "data"},
    {Directory::LocalData, "localData"},
    {Directory::Document, "document"},
    {Directory::Download, "download"},
    {Directory::Picture, "picture"},
    {Directory::Public, "public"},
    {Directory::Video, "video"},
    {Directory::Resource, "resource"},
    {Directory::Temp, "temp"},
    {Directory::AppConfig, "appConfig"},
    {Directory::AppData, "appData"},
    {Directory::AppLocalData, "appLocalData"},
    {Directory::AppCache, "appCache"},
    {Directory::AppLog, "appLog"},
    {Directory::Desktop, "desktop"},
    {Directory::Executable, "executable"},
    {Directory::FontDir, "fontDir"},
    {Directory::Home, "home"},
    {Directory::Runtime, "runtime"},
    {Directory::Template, "template"},
}};

// The user folders of xdg-user-dirs: the entry name of user-dirs.dirs and the folder under
// the home folder used when the file does not name it.
struct UserDir {
    Directory directory;
    // The middle of the key: "MUSIC" is looked up as `XDG_MUSIC_DIR=`.
    std::string_view entry;
    std::string_view fallback;
};
constexpr std::array<UserDir, 8> kUserDirs = {{
    {Directory::Audio, "MUSIC", "Music"},
    {Directory::Document, "DOCUMENTS", "Documents"},
    {Directory::Download, "DOWNLOAD", "Downloads"},
    {Directory::Picture, "PICTURES", "Pictures"},
    {Directory::Public, "PUBLICSHARE", "Public"},
    {Directory::Video, "VIDEOS", "Videos"},
    {Directory::Desktop, "DESKTOP", "Desktop"},
    {Directory::Template, "TEMPLATES", "Templates"},
}};

// An absolute value of the variable; relative values are invalid for the XDG variables and
// ignored, as the XDG Base Directory Specification asks.
std::optional<std::string> absolute_env(const Environment& env, std::string_view name) {
    if (!env.getenv) return std::nullopt;
    auto value = env.getenv(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    return value;
}

Result<std::string> home(const Environment& env) {
    if (auto value = absolute_env(env, "HOME")) return folder(*value);
    return make_error("cannot resolve the home folder: HOME is not set to an absolute path");
}

// $<variable>, or the home folder joined with `fallback`.
Result<std::string> base_dir(const Environment& env, std::string_view variable,
                             std::string_view fallback) {
    // The variable is tried first, so a missing HOME is no error while the variable holds an
    // absolute path.
    if (auto value = absolute_env(env, variable)) return folder(*value);
    auto h = home(env);
    if (!h) return h.error();
    return folder(*h + "/" + std::string(fallback));
}

// Needs HOME even when the file names an absolute folder, because the entry may be written
// relative to it. A file that cannot be read, or has no usable entry, leads to the fallback, such
// as "Music" under the home folder.
Result<std::string> user_dir(const Environment& env, const UserDir& dir) {
    auto h = home(env);
    if (!h) return h.error();
    auto config = base_dir(env, "XDG_CONFIG_HOME", ".config");
    if (!config) return config.error();
    if (env.read_file) {
        if (auto text = env.read_file(*config + "/user-dirs.dirs")) {
            if (auto entry = user_dir_entry(*text, dir.entry, *h)) return folder(*entry);
        }
    }
    return folder(*h + "/" + std::string(dir.fallback));
}

// Adds the application's identifier to the base folder, then the suffix if there is one; the logs
// thus go to ".local/state", the identifier and "logs" when XDG_STATE_HOME gives no absolute path.
Result<std::string> app_dir(const Environment& env, std::string_view variable,
                            std::string_view fallback, std::string_view suffix = {}) {
    auto base = base_dir(env, variable, fallback);
    if (!base) return base.error();
    std::string dir = *base + "/" + env.identifier;
    if (!suffix.empty()) dir.append("/").append(suffix);
    return folder(dir);
}

}  // namespace

// Searching the table instead of casting the number keeps values without a row from becoming a
// `Directory`.
std::optional<Directory> directory_from_number(long long number) {
    for (const auto& [directory, name] : kDirectoryNames)
        if (static_cast<long long>(directory) == number) return directory;
    return std::nullopt;
}

std::optional<Directory> directory_from_name(std::string_view wanted) {
    return value_named(kDirectoryNames, wanted);
}

std::string_view directory_name(Directory directory) {
    return name_of(kDirectoryNames, directory);
}

// Reads the file line by line and lets the last usable entry win; a malformed later line leaves an
// earlier result in place. Nothing is expanded except a leading `$HOME`.
std::optional<std::string> user_dir_entry(std::string_view text, std::string_view name,
                                          std::string_view home) {
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The key ends in "=", so a line with a space before the equals sign does not match, nor
        // does one commented out with "#".
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        // The documented form: a double-quoted "$HOME/..." or "/..." with backslash escapes.
        if (line.empty() || line.front() != '"') continue;
        std::string value;
        bool closed = false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // Drops the five characters of `$HOME` and keeps the slash: with "/home/u",
            // "$HOME/Music" becomes "/home/u/Music". Other relative values are ignored.
            found = std::string(home) + value.substr(5);
        } else if (is_absolute(value)) {
            found = std::move(value);
        }
    }
    return found;
}

Result<std::string> resolve_directory(Directory directory, const Environment& env) {
    // The user folders are settled here from their table, which is why the switch has no cases for
    // them.
    for (const UserDir& dir : kUserDirs)
        if (dir.directory == directory) return user_dir(env, dir);
    switch (directory) {
        case Directory::Cache:
            return base_dir(env, "XDG_CACHE_HOME", ".cache");
        case Directory::Config:
            return base_dir(env, "XDG_CONFIG_HOME", ".config");
        case Directory::Data:
        case Directory::LocalData:
            return base_dir(env, "XDG_DATA_HOME", ".local/share");
        case Directory::Resource: {
            if (!is_absolute(env.executable_path))
                return make_error(
                    "cannot resolve the resource folder: the program's path is unknown");
            // Two steps up from the program lead to the installation prefix: "/usr/bin/prog" gives
            // "/usr", and the folder is "/usr/share/" plus the package name.
            return folder(dirname(dirname(env.executable_path)) + "/share/" + env.package_name);
        }
        case Directory::Temp: {
            if (auto value = absolute_env(env, "TMPDIR")) return folder(*value);
            return std::string("/tmp");
        }
        case Directory::AppConfig:
            return app_dir(env, "XDG_CONFIG_HOME", ".config");
        case Directory::AppData:
        case Directory::AppLocalData:
            return app_dir(env, "XDG_DATA_HOME", ".local/share");
        case Directory::AppCache:
            return app_dir(env, "XDG_CACHE_HOME", ".cache");
        case Directory::AppLog:
            return app_dir(env, "XDG_STATE_HOME", ".local/state", "logs");
        case Directory::Executable:
            return base_dir(env, "XDG_BIN_HOME", ".local/bin");
        case Directory::FontDir: {
            auto data = base_dir(env, "XDG_DATA_HOME", ".local/share");
            if (!data) return data.error();
            return *data + "/fonts";
        }
        case Directory::Home:
            return home(env);
        case Directory::Runtime: {
            // Has no fallback, unlike the temporary folder: an unset or relative variable is an
            // error.
            if (auto value = absolute_env(env, "XDG_RUNTIME_DIR")) return folder(*value);
            return make_error("cannot resolve the runtime folder: XDG_RUNTIME_DIR is not set");
        }
        default:
            break;
    }
    return make_error("unknown folder");
}

}  // namespace corvala::path
