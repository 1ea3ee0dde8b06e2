// POSIX path arithmetic as pure functions, and the standard folders through the page call.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env.h"
#include "shell/cache_home.h"
#include "shell/commands/path.h"
#include "shell_harness.h"
#include "temp_folder.h"

namespace corvala::cmdtest {
namespace {

using test::ScopedEnv;
using test::TempFolder;

struct Case {
    std::string input;
    std::string expected;
};

// Normalising works on the text alone and never yields an empty string: whatever cancels out
// completely, such as "a/..", becomes ".".
TEST(PathNormalize, ResolvesDotsAndSeparators) {
    // A ".." removes the name before it. With nothing left to remove it is kept in a relative path
    // and dropped at the root: "a/../../b" gives "../b", but "/a/../.." gives "/". A closing slash
    // survives as a single one ("a/b//" gives "a/b/"), while a closing dot leaves none ("a/./b/."
    // gives "a/b"). Three dots are an ordinary name.
    const Case cases[] = {
        {"", "."},
        {"/", "/"},
        {"//", "/"},
        {".", "."},
        {"./", "."},
        {"..", ".."},
        {"a/..", "."},
        {"a/../..", ".."},
        {"a/../../b", "../b"},
        {"../../a", "../../a"},
        {"/..", "/"},
        {"/a/../..", "/"},
        {"/../a/./b", "/a/b"},
        {"a//b///c", "a/b/c"},
        {"///a", "/a"},
        {"a/b/", "a/b/"},
        {"a/b//", "a/b/"},
        {"a/./b/.", "a/b"},
        {"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"},
        {".hidden", ".hidden"},
        {"a/.../b", "a/.../b"},
        {"file.tar.gz", "file.tar.gz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path::normalize(c.input), c.expected) << c.input;
}

TEST(PathComponents, DirnameBasenameExtname) {
    struct Row {
        std::string path, dirname, basename, extname;
    };
    // Closing slashes are ignored, so "/a/b/" splits like "/a/b". The dirname is cut out of the
    // input and not normalised, hence "//a" from "//a//b//". The extension starts at the last dot
    // of the basename, unless just dots stand before it: ".hidden" and "..hidden" have none,
    // ".hidden.txt" has ".txt", and "name." has a lone ".". A dot in a parent folder, as in
    // "/x/y.z/w", doesn't count.
    const Row rows[] = {
        {"", ".", "", ""},
        {"/", "/", "", ""},
        {"///", "/", "", ""},
        {"a", ".", "a", ""},
        {"a/", ".", "a", ""},
        {"/a", "/", "a", ""},
        {"/a/b", "/a", "b", ""},
        {"/a/b/", "/a", "b", ""},
        {"//a//b//", "//a", "b", ""},
        {"a/b/c.txt", "a/b", "c.txt", ".txt"},
        {"file.tar.gz", ".", "file.tar.gz", ".gz"},
        {".hidden", ".", ".hidden", ""},
        {"..hidden", ".", "..hidden", ""},
        {".hidden.txt", ".", ".hidden.txt", ".txt"},
        {"name.", ".", "name.", "."},
        {".", ".", ".", ""},
        {"..", ".", "..", ""},
        {"a/..", "a", "..", ""},
        {"dir.d/", ".", "dir.d", ".d"},
        {"/x/y.z/w", "/x/y.z", "w", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(path::dirname(r.path), r.dirname);
        EXPECT_EQ(path::basename(r.path), r.basename);
        EXPECT_EQ(path::extname(r.path), r.extname);
    }
    // Each row is {path, suffix} followed by {expected, unused}. The suffix can be any text, not
    // just an extension, but it is left on when removing it would leave an empty name, as with
    // ".gz" from ".gz".
    const std::pair<std::string, std::string> suffixes[][2] = {
        {{"/a/file.tar.gz", ".gz"}, {"file.tar", ""}},
        {{"/a/file.tar.gz", ".tar.gz"}, {"file", ""}},
        {{"/a/file.tar.gz", "file.tar.gz"}, {"file.tar.gz", ""}},  // not a proper suffix
        {{"/a/file.tar.gz", ".zip"}, {"file.tar.gz", ""}},
        {{"/a/b/", "b"}, {"b", ""}},
        {{".gz", ".gz"}, {".gz", ""}},
    };
    for (const auto& s : suffixes)
        EXPECT_EQ(path::basename(s[0].first, s[0].second), s[1].first) << s[0].first;
}

TEST(PathJoinResolve, CombineParts) {
    using Parts = std::vector<std::string>;
    // Empty parts are skipped, and the joined text is then normalised: "/a", "b/" and "../c/" make
    // "/a/b/../c/", which becomes "/a/c/". A later part with a leading slash does not start over,
    // so "a" and "/b" give "a/b".
    const std::pair<Parts, std::string> joins[] = {
        {{}, "."},
        {{""}, "."},
        {{"", ""}, "."},
        {{"a", "b"}, "a/b"},
        {{"a/", "/b"}, "a/b"},
        {{"/", "a"}, "/a"},
        {{"a", "", "b"}, "a/b"},
        {{"a", "..", ".."}, ".."},
        {{"/a", "b/", "../c/"}, "/a/c/"},
        {{"a", "/b"}, "a/b"},
    };
    for (const auto& [parts, expected] : joins)
        EXPECT_EQ(path::join(parts), expected);

    // Unlike join, the last absolute part wins and whatever stands before it is dropped: "/a",
    // "/b", "c" gives "/b/c". If no part is absolute, the base folder comes first. The result is
    // absolute and has no closing slash, except for the root itself. From "/home/u", the path
    // "../../../x" uses two steps to reach the root, loses the third there and ends as "/x".
    const std::pair<Parts, std::string> resolves[] = {
        {{}, "/home/u"},
        {{""}, "/home/u"},
        {{"a"}, "/home/u/a"},
        {{"a/"}, "/home/u/a"},
        {{"../.."}, "/"},
        {{"../../../x"}, "/x"},
        {{"/a", "b"}, "/a/b"},
        {{"/a", "/b", "c"}, "/b/c"},
        {{"a", "/b/", "c/.."}, "/b"},
        {{"/"}, "/"},
        {{"//x//y//"}, "/x/y"},
    };
    // The base folder is an argument, so these results don't depend on where the test runs.
    for (const auto& [parts, expected] : resolves)
        EXPECT_EQ(path::resolve(parts, "/home/u"), expected);

    for (const std::string p : {"/", "/a", "//a"})
        EXPECT_TRUE(path::is_absolute(p)) << p;
    // A tilde is not expanded and a leading space is not trimmed; both make the path relative.
    for (const std::string p : {"", "a", "./a", "~/a", " /a"})
        EXPECT_FALSE(path::is_absolute(p)) << p;
}

TEST(UserDirs, EntriesInTheDocumentedForm) {
    // Each line tries one rule of the format. Leading blanks are accepted. The value must be
    // quoted and either absolute or start with $HOME, so the VIDEOS and PICTURES lines give
    // nothing. $HOME must end there or be followed by a slash: "$HOMEWORK/docs" must not turn into
    // "/home/uWORK/docs". Escaped quotes lose their backslash.
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n"
        "  XDG_MUSIC_DIR=\"/srv/music\"\n"
        "XDG_VIDEOS_DIR=$HOME/Unquoted\n"
        "XDG_PICTURES_DIR=\"relative/pics\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME\"\n"
        "XDG_PUBLICSHARE_DIR=\"$HOME/a \\\"quoted\\\" name\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOMEWORK/docs\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Later Desktop\"\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"DESKTOP", "/home/u/Later Desktop"},  // the last entry wins
        {"DOWNLOAD", "/home/u/Fetched Files"},
        {"MUSIC", "/srv/music"},
        {"VIDEOS", std::nullopt},
        {"PICTURES", std::nullopt},
        {"TEMPLATES", "/home/u"},
        {"PUBLICSHARE", "/home/u/a \"quoted\" name"},
        {"DOCUMENTS", std::nullopt},
        {"NOTHERE", std::nullopt},
    };
    // A refused line and a name that isn't in the text give the same empty answer, so a caller can
    // use one fallback for both.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(path::user_dir_entry(text, name, "/home/u"), expected) << name;
}

TEST(DirectoryIds, NumbersAndNamesAreOneTable) {
    EXPECT_FALSE(path::directory_from_number(0));
    EXPECT_FALSE(path::directory_from_number(24));
    // Going from number to name and back must end at the same folder, which also proves that no
    // two numbers share a name. The checks above pin both ends of the range, 1 and 23.
    for (long long n = 1; n <= 23; ++n) {
        auto directory = path::directory_from_number(n);
        ASSERT_TRUE(directory) << n;
        EXPECT_EQ(path::directory_from_name(path::directory_name(*directory)), directory);
    }
    EXPECT_EQ(path::directory_from_name("download"), path::Directory::Download);
    // Pages may send the number in place of the name, so reordering the enum would silently point
    // their calls at other folders.
    EXPECT_EQ(static_cast<int>(path::Directory::AppData), 14);
    // Names are matched by exact case.
    EXPECT_FALSE(path::directory_from_name("Download"));
    EXPECT_FALSE(path::directory_from_name(""));
}

TEST(ResolveDirectory, FollowsTheXdgVariables) {
    // This folder has to exist on disk, because user-dirs.dirs is looked up in the folder that
    // XDG_CONFIG_HOME names.
    TempFolder config("corvala-cmds");  // for user-dirs.dirs
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the shell reads it.
        std::ofstream(config.path() / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
    }
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv xdg_config("XDG_CONFIG_HOME", config.path().string());
    // The closing slash here and the double slash in the cache path are deliberate: the answers
    // below must come back normalised.
    ScopedEnv xdg_data("XDG_DATA_HOME", "/xdg/data/");
    ScopedEnv xdg_cache("XDG_CACHE_HOME", "/xdg//cache");
    // With no value here or for XDG_BIN_HOME, "appLog" and "executable" have to fall back to
    // folders under HOME/.local.
    ScopedEnv xdg_state("XDG_STATE_HOME", std::nullopt);
    ScopedEnv xdg_bin("XDG_BIN_HOME", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    const std::string c = config.path().string();
    // A folder can be asked for by name or by number; 7 answers like "download" and 13 like
    // "appConfig". Of the user folders, just download and music have an entry in the file written
    // above, so "document", "picture" and the others show the defaults under HOME. Those beginning
    // with "app" add the application's identifier to the matching base folder, and "appLog" adds
    // "logs" after it.
    const std::pair<Json, std::string> cases[] = {
        {"data", "/xdg/data"},
        {"localData", "/xdg/data"},
        {4, "/xdg/data"},
        {"config", c},
        {"cache", "/xdg/cache"},
        {"appData", "/xdg/data/app.corvala.desktop"},
        {"appLocalData", "/xdg/data/app.corvala.desktop"},
        {"appConfig", c + "/app.corvala.desktop"},
        {13, c + "/app.corvala.desktop"},
        {"appCache", "/xdg/cache/app.corvala.desktop"},
        {"appLog", "/home/tester/.local/state/app.corvala.desktop/logs"},
        {"download", "/home/tester/Fetched"},
        {7, "/home/tester/Fetched"},
        {"audio", "/srv/music"},
        {"document", "/home/tester/Documents"},
        {"picture", "/home/tester/Pictures"},
        {"public", "/home/tester/Public"},
        {"video", "/home/tester/Videos"},
        {"desktop", "/home/tester/Desktop"},
        {"template", "/home/tester/Templates"},
        {"home", "/home/tester"},
        {"temp", "/var/tmp"},
        {"runtime", "/run/user/1000"},
        {"executable", "/home/tester/.local/bin"},
        {"fontDir", "/xdg/data/fonts"},
    };
    Shell shell = start_shell();
    for (const auto& [directory, expected] : cases) {
        SCOPED_TRACE(directory.dump());
        EXPECT_EQ(shell.value("plugin:path|resolve_directory", {{"directory", directory}}),
                  expected);
    }
    // The optional path is appended first and the whole is then normalised, so "exports/.."
    // cancels out.
    EXPECT_EQ(shell.value("plugin:path|resolve_directory",
                          {{"directory", "appData"}, {"path", "exports/../renders/a.mp4"}}),
              "/xdg/data/app.corvala.desktop/renders/a.mp4");
    // The resource folder is the install's share folder, next to the program's bin folder.
    const std::string resource =
        shell.value("plugin:path|resolve_directory", {{"directory", "resource"}});
    // Just the ending can be checked, since the part before it depends on where the test program
    // was built.
    EXPECT_TRUE(resource.ends_with("/share/corvala-desktop")) << resource;
    EXPECT_TRUE(path::is_absolute(resource));
}

TEST(ResolveDirectory, DefaultsWithoutTheVariables) {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv xdg_config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv xdg_data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    // An empty variable counts as unset, so "cache" below is HOME/.cache.
    ScopedEnv xdg_cache("XDG_CACHE_HOME", "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", std::nullopt);
    Shell shell = start_shell();
    // The "download" row gets its default because no user-dirs.dirs is expected under
    // /home/tester/.config.
    const std::pair<std::string, std::string> cases[] = {
        {"config", "/home/tester/.config"},
        {"appConfig", "/home/tester/.config/app.corvala.desktop"},
        {"data", "/home/tester/.local/share"},
        {"appData", "/home/tester/.local/share/app.corvala.desktop"},
        {"cache", "/home/tester/.cache"},
        {"appCache", "/home/tester/.cache/app.corvala.desktop"},
        {"download", "/home/tester/Downloads"},
        {"temp", "/tmp"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(shell.value("plugin:path|resolve_directory", {{"directory", name}}), expected)
            << name;
    // The runtime folder has no default to fall back to, so the missing variable becomes an error
    // that names it.
    EXPECT_EQ(shell.error("plugin:path|resolve_directory", {{"directory", "runtime"}}),
              "cannot resolve the runtime folder: XDG_RUNTIME_DIR is not set");
    // HOME is removed after the shell has started, and the next answer already reflects it: the
    // environment is read at the time of the call, not kept from the start.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(shell.error("plugin:path|resolve_directory", {{"directory", "home"}}),
              "cannot resolve the home folder: HOME is not set to an absolute path");
}

// The process runs with a cache home of its own; pages are still told the user's folders.
TEST(ResolveDirectory, TheClientsOwnCacheHomeStaysItsOwn) {
    // One start of the client: the environment it finds, what it makes of XDG_CACHE_HOME for
    // itself, and what it then tells a page.
    struct OwnCase {
        // An empty optional means that the variable is unset.
        std::optional<std::string> xdg_cache, home;
        std::optional<std::string> process;  // XDG_CACHE_HOME after use_own
        // An empty string marks a row for which no page is asked.
        std::string cache, app_cache;        // what a page is told
    };
    const OwnCase cases[] = {
        {"/xdg/cache", "/home/tester", "/xdg/cache/app.corvala.desktop", "/xdg/cache",
         "/xdg/cache/app.corvala.desktop"},
        {"/xdg/cache/", "/home/tester", "/xdg/cache/app.corvala.desktop", "/xdg/cache",
         "/xdg/cache/app.corvala.desktop"},
        {std::nullopt, "/home/tester", "/home/tester/.cache/app.corvala.desktop",
         "/home/tester/.cache", "/home/tester/.cache/app.corvala.desktop"},
        {"relative", "/home/tester", "/home/tester/.cache/app.corvala.desktop",
         "/home/tester/.cache", "/home/tester/.cache/app.corvala.desktop"},
        // Started with the client's own folder (by a program that inherited it): not nested.
        {"/xdg/cache/app.corvala.desktop", "/home/tester", "/xdg/cache/app.corvala.desktop",
         "/xdg/cache", "/xdg/cache/app.corvala.desktop"},
        // A folder merely ending in the identifier's letters is the user's own.
        {"/xdg/notapp.corvala.desktop", "/home/tester",
         "/xdg/notapp.corvala.desktop/app.corvala.desktop", "/xdg/notapp.corvala.desktop",
         "/xdg/notapp.corvala.desktop/app.corvala.desktop"},
        // Nowhere to put it: left as it is.
        {std::nullopt, std::nullopt, std::nullopt, "", ""},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.xdg_cache.value_or("(unset)"));
        ScopedEnv xdg_cache("XDG_CACHE_HOME", c.xdg_cache);
        ScopedEnv home("HOME", c.home);
        // The order matters. This call works from the two variables set above and rewrites
        // XDG_CACHE_HOME for the whole process, and the shell starts after it. With "/xdg/cache"
        // the process ends up with "/xdg/cache/app.corvala.desktop", yet a page must still hear
        // "/xdg/cache" for "cache", and "appCache" must carry the identifier once, not twice.
        cache_home::use_own("app.corvala.desktop");
        const char* process = std::getenv("XDG_CACHE_HOME");
        // getenv gives null for an unset variable, and a string can't be built from null, so that
        // case is mapped to an empty optional first.
        EXPECT_EQ(process ? std::optional<std::string>(process) : std::nullopt, c.process);
        // Without HOME and XDG_CACHE_HOME there is no cache folder to ask about; the row just
        // proves that the variable stays unset.
        if (c.cache.empty()) continue;
        Shell shell = start_shell();
        EXPECT_EQ(shell.value("plugin:path|resolve_directory", {{"directory", "cache"}}), c.cache);
        EXPECT_EQ(shell.value("plugin:path|resolve_directory", {{"directory", "appCache"}}),
                  c.app_cache);
    }
}

TEST(ResolveDirectory, RejectsUnknownFolders) {
    Shell shell = start_shell();
    // Each row holds the complete arguments, so the first one lacks the key altogether. A whole
    // number or a string of the right type that names no folder is "unknown" and is quoted back as
    // JSON. Other types are refused as such; 7.5 is not cut down to 7, which would be the download
    // folder.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "command plugin:path|resolve_directory missing required key directory"},
        {{{"directory", 0}}, "unknown folder 0"},
        {{{"directory", 99}}, "unknown folder 99"},
        {{{"directory", -7}}, "unknown folder -7"},
        {{{"directory", "Downloads"}}, "unknown folder \"Downloads\""},
        {{{"directory", 7.5}}, "invalid type: number, expected a folder number or name"},
        {{{"directory", true}}, "invalid type: boolean, expected a folder number or name"},
    };
    for (const auto& [args, reason] : cases)
        EXPECT_EQ(
            shell.error("plugin:path|resolve_directory", args),
            "invalid args `directory` for command `plugin:path|resolve_directory`: " + reason);
}

TEST(PathCommands, AnswerThroughThePageCall) {
    Shell shell = start_shell();
    char cwd[4096];
    // A relative path given to resolve is based on the process's working folder, so the expected
    // value for "sub" has to be built from it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(shell.value("plugin:path|normalize", {{"path", "a//b/../c/"}}), "a/c/");
    EXPECT_EQ(shell.value("plugin:path|join", {{"paths", {"a", "", "/b", "../c"}}}), "a/c");
    EXPECT_EQ(shell.value("plugin:path|resolve", {{"paths", {"/x", "y", ".."}}}), "/x");
    EXPECT_EQ(shell.value("plugin:path|resolve", {{"paths", {"sub"}}}), std::string(cwd) + "/sub");
    EXPECT_EQ(shell.value("plugin:path|dirname", {{"path", "/a/b.c"}}), "/a");
    EXPECT_EQ(shell.value("plugin:path|extname", {{"path", "/a/b.tar.gz"}}), ".gz");
    EXPECT_EQ(shell.value("plugin:path|basename", {{"path", "/a/b.tar.gz"}}), "b.tar.gz");
    // The suffix is optional: the call above leaves it out and gets the full name.
    EXPECT_EQ(shell.value("plugin:path|basename", {{"path", "/a/b.tar.gz"}, {"ext", ".gz"}}),
              "b.tar");
    EXPECT_EQ(shell.value("plugin:path|is_absolute", {{"path", "/a"}}), true);
    EXPECT_EQ(shell.value("plugin:path|is_absolute", {{"path", "a"}}), false);

    // One element of the wrong type rejects the whole array, and the message gives the type of
    // that element and not of the array.
    EXPECT_EQ(shell.error("plugin:path|join", {{"paths", {"a", 1}}}),
              "invalid args `paths` for command `plugin:path|join`: invalid type: number, "
              "expected a string in the array");
    EXPECT_EQ(shell.error("plugin:path|resolve", {{"paths", "a"}}),
              "invalid args `paths` for command `plugin:path|resolve`: invalid type: string, "
              "expected an array of strings");
    EXPECT_EQ(shell.error("plugin:path|dirname"),
              "invalid args `path` for command `plugin:path|dirname`: command plugin:path|dirname "
              "missing required key path");
    // Being optional doesn't make the suffix lenient: once given, it must be a string.
    EXPECT_EQ(shell.error("plugin:path|basename", {{"path", "a"}, {"ext", 3}}),
              "invalid args `ext` for command `plugin:path|basename`: invalid type: number, "
              "expected a string");
}

}  // namespace
}  // namespace corvala::cmdtest
