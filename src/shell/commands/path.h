// POSIX path arithmetic and the standard folders of this desktop, as pure functions.
//
// The path functions work on text only (no file system access): "/" is the only separator,
// runs of separators count as one, "." and ".." are resolved lexically.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace corvala::path {

bool is_absolute(std::string_view path);
// "." for an empty path; "." and ".." resolved; ".." above the root of an absolute path is
// dropped, above the start of a relative path kept; a trailing "/" is kept.
std::string normalize(std::string_view path);
// The non-empty parts joined by "/" and normalised; "." when all parts are empty.
std::string join(std::span<const std::string> parts);
// The parts resolved right to left until one is absolute, on top of `cwd` when none is;
// normalised, with no trailing "/" (except the root itself).
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
// Everything before the last component: "." when there is none, "/" for the root.
std::string dirname(std::string_view path);
// The last component (trailing "/" ignored); `ext` is removed from its end when it is a
// proper suffix of it.
std::string basename(std::string_view path, std::string_view ext = {});
// The last component's extension from its last "." ("file.tar.gz" → ".gz"); "" when it has
// none. Leading dots belong to the name (".hidden" → "").
std::string extname(std::string_view path);

// ---- standard folders ------------------------------------------------------------------------

// The folders a page may ask for. The numbers are part of the page API and never change.
enum class Directory {
    Audio = 1,
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Document = 6,
    Download = 7,
    Picture = 8,
    Public = 9,
    Video = 10,
    Resource = 11,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Executable = 19,
    FontDir = 20,
    Home = 21,
    Runtime = 22,
    Template = 23,
};

// The directory of a number or a page-side name ("appData"); nothing for anything else.
std::optional<Directory> directory_from_number(long long number);
std::optional<Directory> directory_from_name(std::string_view name);
std::string_view directory_name(Directory directory);

// What the folders are derived from; the command passes the process's own values.
struct Environment {
    // An environment variable, nothing when unset.
    std::function<std::optional<std::string>(std::string_view name)> getenv;
    // A small text file's contents, nothing when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::string identifier;       // joined onto the app* folders
    std::string package_name;     // names the install's share folder
    std::string executable_path;  // absolute path of the running program
};

// The folder's absolute path, or an error naming what is missing (no home folder, no
// runtime folder).
Result<std::string> resolve_directory(Directory directory, const Environment& env);

// The value of one XDG_<NAME>_DIR entry of a user-dirs.dirs text ("DOWNLOAD"), with $HOME
// expanded; nothing when the entry is absent or not in the file's documented form.
std::optional<std::string> user_dir_entry(std::string_view text, std::string_view name,
                                          std::string_view home);

}  // namespace corvala::path
