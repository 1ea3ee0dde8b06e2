/*
 * Checks how a download gets its file name, its place on disk and the origin said to have started
 * it. A suggested name is reduced to a plain base name and numbered when that name is taken;
 * reserve_download_path shows both effects on a real folder and leaves a file there to hold the
 * name. The fixture gives each of its tests a new temporary folder, so they share no files.
 */
#include "shell/gtk/downloads.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace corvala::gtk {
namespace {

TEST(SanitizeDownloadName, KeepsOnlyASafeBaseName) {
    // Slashes and backslashes both separate folders, and leading dots go after the cut:
    // ../../.bashrc becomes .bashrc, then bashrc. When nothing is left, as with dir/ or .., the
    // name is download. Control characters are dropped, not replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"clip.mp4", "clip.mp4"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"dir/", "download"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {" . ", "download"},
        {"a\nb\tc.txt", "abc.txt"},
        {"...hidden", "hidden"},
        {"trailing   ", "trailing"},
        {"vidéo.webm", "vidéo.webm"},
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(sanitize_download_name(suggested), expected) << suggested;
    EXPECT_EQ(sanitize_download_name(std::string(300, 'a')).size(), 200u);
    // The bytes ff and fe never occur in UTF-8; the result must be valid, whatever becomes of
    // them.
    const std::string invalid = "bad\xff\xfename.bin";
    EXPECT_TRUE(g_utf8_validate(sanitize_download_name(invalid).c_str(), -1, nullptr));
}

TEST(NumberedName, NumberGoesBeforeTheExtension) {
    // Number 0 means the plain name. The split is at the last dot, so archive.tar.gz gives
    // archive.tar (2).gz, and a dot at the start begins no extension.
    EXPECT_EQ(numbered_name("clip.mp4", 0), "clip.mp4");
    EXPECT_EQ(numbered_name("clip.mp4", 1), "clip (1).mp4");
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_name(".profile", 1), ".profile (1)");
}

class ReserveDownloadPath : public ::testing::Test {
  protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("corvala-downloads-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        g_free(dir);
    }
    void TearDown() override {
        // The test creates only a few flat files and one sub-folder.
        for (const char* sub : {"", "/new"}) {
            const std::string dir = root_ + sub;
            if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
                // On the first pass g_remove cannot delete a filled sub-folder; the second pass
                // empties it so that g_rmdir can.
                while (const char* name = g_dir_read_name(d))
                    g_remove((dir + "/" + name).c_str());
                g_dir_close(d);
            }
        }
        g_rmdir((root_ + "/new").c_str());
        g_rmdir(root_.c_str());
    }
    std::string root_;
};

TEST_F(ReserveDownloadPath, NeverReusesAnExistingName) {
    std::ofstream(root_ + "/clip.mp4") << "earlier export";
    auto first = reserve_download_path(root_, "clip.mp4");
    ASSERT_TRUE(first.ok()) << first.error().description();
    EXPECT_EQ(*first, root_ + "/clip (1).mp4");
    // The first reservation already created clip (1).mp4, so the same request moves on to 2.
    auto second = reserve_download_path(root_, "clip.mp4");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, root_ + "/clip (2).mp4");
    // The earlier file is untouched.
    std::ifstream earlier(root_ + "/clip.mp4");
    std::string content;
    std::getline(earlier, content);
    EXPECT_EQ(content, "earlier export");
}

TEST_F(ReserveDownloadPath, CreatesAMissingFolderAndStaysInsideIt) {
    auto path = reserve_download_path(root_ + "/new", "../../escape.txt");
    ASSERT_TRUE(path.ok()) << path.error().description();
    EXPECT_EQ(*path, root_ + "/new/escape.txt");
    EXPECT_TRUE(g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR));
}

TEST_F(ReserveDownloadPath, AFolderThatCannotBeMadeIsAnError) {
    // A regular file in the middle of the path stops folder creation even for root, which
    // permission bits would not.
    std::ofstream(root_ + "/file") << "x";
    auto path = reserve_download_path(root_ + "/file/sub", "a.txt");
    EXPECT_FALSE(path.ok());
}

// Who started a download: the engine tells only the request, so a blob: URL's own origin or
// the Referer's; a frame that withholds its referrer (or a data: URL) is nobody known.
TEST(DownloadInitiator, BlobOriginElseRefererElseNobody) {
    struct Case {
        const char* uri;
        const char* referer;
        const char* initiator;
    };
    // An https target's own origin does not count: a file on corvala.app asked for by a frame on
    // evil.corvala.app belongs to the frame. Paths are cut off, the blob scheme matches in
    // capitals too, and an unknown initiator is the text null.
    const Case cases[] = {
        {"https://corvala.app/export.mp4", "https://corvala.app/studio", "https://corvala.app"},
        {"https://corvala.app/export.mp4", "https://evil.corvala.app/frame",
         "https://evil.corvala.app"},
        {"https://evil.corvala.app/f.bin", "", "null"},
        {"blob:https://corvala.app/0b19d531-71e9", "", "https://corvala.app"},
        {"blob:https://evil.corvala.app/0b19d531-71e9", "https://corvala.app/",
         "https://evil.corvala.app"},
        {"BLOB:https://corvala.app/x", "", "https://corvala.app"},
        {"data:application/octet-stream,hello", "https://corvala.app/", "https://corvala.app"},
        {"data:application/octet-stream,hello", "", "null"},
        {"https://corvala.app/x", "not a url", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(download_initiator(c.uri, c.referer), c.initiator) << c.uri << " / " << c.referer;
}

}  // namespace
}  // namespace corvala::gtk
