// The login entry: its Exec line, and enabling, disabling and querying it.
#include "shell/services/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "env.h"
#include "temp_folder.h"

namespace as = corvala::autostart;

TEST(Autostart, ExecLineQuotesWhatTheDesktopEntryFormatReserves) {
    struct Case {
        std::string executable;
        std::string expected;
    } cases[] = {
        {"/usr/bin/corvala_desktop", "/usr/bin/corvala_desktop --autostart"},
        {"/opt/My Apps/corvala", "\"/opt/My Apps/corvala\" --autostart"},
        {"/opt/a$b/corvala", "\"/opt/a\\\\$b/corvala\" --autostart"},
        {"/opt/100%/corvala", "/opt/100%%/corvala --autostart"},
        {"/opt/q\"uote/c", "\"/opt/q\\\\\"uote/c\" --autostart"},
        // Line breaks and tabs are quoted, then written as the file format's escapes: a raw
        // newline would end the Exec line.
        {"/opt/a\nb/corvala", "\"/opt/a\\nb/corvala\" --autostart"},
        {"/opt/a\tb/corvala", "\"/opt/a\\tb/corvala\" --autostart"},
        {"/opt/a\rb/corvala", "\"/opt/a\\rb/corvala\" --autostart"},
    };
    for (const auto& c : cases) {
        as::Entry entry{"/tmp/x.desktop", c.executable, {"--autostart"}};
        EXPECT_EQ(as::exec_line(entry), c.expected) << c.executable;
    }
}

TEST(Autostart, EnableDisableAndQueryTheEntry) {
    const corvala::test::TempFolder folder("corvala-autostart");
    const std::filesystem::path& home = folder.path();
    const corvala::test::ScopedEnv config("XDG_CONFIG_HOME", home.string());
    auto path = as::entry_path("app.corvala.desktop");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home / "autostart" / "app.corvala.desktop.desktop");

    as::Entry entry{*path, "/usr/bin/corvala_desktop", {"--autostart"}};
    EXPECT_FALSE(as::is_enabled(entry));
    ASSERT_TRUE(as::enable(entry));
    EXPECT_TRUE(as::is_enabled(entry));
    std::ifstream in(*path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nExec=/usr/bin/corvala_desktop --autostart\n"), std::string::npos);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);

    // An entry for another executable is not ours, nor is one the user hid.
    as::Entry other{*path, "/opt/other/corvala_desktop", {"--autostart"}};
    EXPECT_FALSE(as::is_enabled(other));
    {
        std::ofstream out(*path, std::ios::app);
        out << "Hidden=true\n";
    }
    EXPECT_FALSE(as::is_enabled(entry));

    ASSERT_TRUE(as::disable(entry));
    EXPECT_FALSE(std::filesystem::exists(*path));
    EXPECT_TRUE(as::disable(entry)) << "disabling twice is not an error";
}
