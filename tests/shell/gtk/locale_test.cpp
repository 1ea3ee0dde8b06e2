// Protocol tokens fold by ASCII rules in every locale. The process runs under the locale of
// its environment (GTK sets it at start); in a Turkish one the C library lowers 'I' to
// itself, so folding with <cctype> would turn "MAILTO" into "maIlto".
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "env.h"
#include "origins.h"
#include "shell/ascii.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/navigation.h"
#include "shell/url/url.h"
#include "temp_folder.h"

namespace corvala::gtk {
namespace {

namespace fs = std::filesystem;

// tr_TR.UTF-8 compiled into a private folder (LOCPATH), so that the test needs no locale
// installed system-wide; only the locale sources of Debian's "locales" package.
class TurkishLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string command = "localedef -i tr_TR -f UTF-8 '" +
                                    (folder_ / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !fs::exists(folder_ / "tr_TR.UTF-8"))
            GTEST_SKIP() << "localedef cannot make tr_TR.UTF-8 (package locales missing)";
        locpath_.emplace("LOCPATH", folder_.path().string());
        ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
        // The fault this guards against is there: the C library's folding is not ASCII's.
        ASSERT_NE(std::tolower('I'), 'i');
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    const test::TempFolder folder_{"corvala-locale"};
    std::optional<test::ScopedEnv> locpath_;
};

TEST_F(TurkishLocale, SchemesAcceleratorsAndUrlsFoldAsAscii) {
    EXPECT_EQ(ascii::lower("MAILTO:INFO"), "mailto:info");
    EXPECT_EQ(ascii::upper("png,jpg,gif"), "PNG,JPG,GIF");
    EXPECT_TRUE(ascii::iequals("%2E", "%2e"));
    EXPECT_FALSE(ascii::is_alpha(0xE9));  // é in Latin-1 is no letter of a scheme

    EXPECT_EQ(url_scheme("MAILTO:help@corvala.app"), "mailto");
    EXPECT_EQ(url_scheme("FILE:///etc"), "file");
    NavigationRequest request{"HTTPS://www.YOUTUBE.com/", true, false, false, true,
                              "https://corvala.app"};
    EXPECT_EQ(decide_navigation(test_origins(), request), NavigationVerdict::OpenExternally);

    struct Case {
        const char* text;
        guint key;
    } cases[] = {
        {"CTRL+I", GDK_KEY_i}, {"Ctrl+Shift+I", GDK_KEY_i}, {"CmdOrCtrl+F11", GDK_KEY_F11}};
    for (const Case& c : cases) {
        auto accel = parse_accelerator(c.text);
        ASSERT_TRUE(accel) << c.text;
        EXPECT_EQ(accel->key, c.key) << c.text;
        EXPECT_TRUE(accel->modifiers & GDK_CONTROL_MASK) << c.text;
    }

    auto url = url::parse("HTTPS://WWW.CORVALA.APP/Studio");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://www.corvala.app/Studio");
    auto mail = url::parse("MAILTO:INFO@CORVALA.APP");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme, "mailto");
}

}  // namespace
}  // namespace corvala::gtk
