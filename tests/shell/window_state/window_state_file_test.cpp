// The state file: its exact layout, reading it back, and writing it without ever leaving a
// broken file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvala/settings.h"
#include "env.h"
#include "shell/window_state/window_state.h"
#include "temp_folder.h"

namespace ws = corvala::window_state;
namespace fs = std::filesystem;

namespace {

using corvala::test::ScopedEnv;
using corvala::test::TempFolder;

// Opened in binary so comparisons see the exact bytes. A file that can't be opened reads as an
// empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes when the function returns, so the text is on disk before the caller's next
// load or save looks at the path.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Entries of a folder, to see that no temporary file stayed behind.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    // directory_iterator gives entries in no particular order. Sorting lets tests compare with a
    // literal list, which must itself be in byte order: names starting with "." come before
    // letters.
    std::sort(names.begin(), names.end());
    return names;
}

class WindowStateFile : public ::testing::Test {
  protected:
    const TempFolder folder_{"window-state-test"};
    // Must stay declared after folder_, since members are initialised in declaration order and
    // this one reads folder_.
    const fs::path dir_ = folder_.path();
};

// The same values are spelled out as text in the layout test, the member-order test and
// with_member(), so a change here has to be made there too. The negative coordinates stand for a
// window left of or above the origin.
ws::WindowRecord sample_record() {
    ws::WindowRecord r;
    r.width = 1280;
    r.height = 800;
    r.position_known = true;
    r.x = -1920;
    r.y = 24;
    r.prev_x = 100;
    r.prev_y = -7;
    r.maximized = true;
    r.visible = true;
    r.decorated = false;
    r.fullscreen = false;
    return r;
}

}  // namespace

// ---- Layout ---------------------------------------------------------------------------------

TEST(WindowStateFormat, WritesTheExactLayout) {
    // "main" goes in before "about", yet the expected text starts with "about": records are
    // written in label order, not in the order they were added.
    ws::StateTable table;
    table["main"] = sample_record();
    ws::WindowRecord other;
    other.width = 4294967295u;
    other.height = 1;
    other.position_known = true;
    // Written as a subtraction because 2147483648 doesn't fit in an int, so a plain -2147483648
    // would be an expression of a wider type.
    other.x = -2147483647 - 1;
    other.y = 2147483647;
    table["about"] = other;

    // The members that the test doesn't set on the second record show the defaults: prev_x and
    // prev_y 0, visible and decorated true, maximized and fullscreen false. The text ends at the
    // closing brace, with no final newline.
    const std::string expected =
        "{\n"
        "  \"about\": {\n"
        "    \"width\": 4294967295,\n"
        "    \"height\": 1,\n"
        "    \"x\": -2147483648,\n"
        "    \"y\": 2147483647,\n"
        "    \"prev_x\": 0,\n"
        "    \"prev_y\": 0,\n"
        "    \"maximized\": false,\n"
        "    \"visible\": true,\n"
        "    \"decorated\": true,\n"
        "    \"fullscreen\": false\n"
        "  },\n"
        "  \"main\": {\n"
        "    \"width\": 1280,\n"
        "    \"height\": 800,\n"
        "    \"x\": -1920,\n"
        "    \"y\": 24,\n"
        "    \"prev_x\": 100,\n"
        "    \"prev_y\": -7,\n"
        "    \"maximized\": true,\n"
        "    \"visible\": true,\n"
        "    \"decorated\": false,\n"
        "    \"fullscreen\": false\n"
        "  }\n"
        "}";
    EXPECT_EQ(ws::serialize(table), expected);
}

TEST(WindowStateFormat, EmptyTableIsAnEmptyObject) {
    EXPECT_EQ(ws::serialize({}), "{}");
}

// The layout has no member for position_known, so reading has to infer it from the presence of the
// position members. The table therefore mixes records that have a position with records that never
// set one, next to the extreme values of both number types.
TEST(WindowStateFormat, RoundTripKeepsEveryField) {
    ws::StateTable table;
    table["main"] = sample_record();
    ws::WindowRecord full;
    full.width = 1;
    full.height = 4294967295u;
    full.position_known = true;
    full.x = 2147483647;
    full.y = -2147483647 - 1;
    full.prev_x = -1;
    full.prev_y = 1;
    full.visible = false;
    full.fullscreen = true;
    table["second"] = full;
    table["empty"] = ws::WindowRecord{};
    ws::WindowRecord unplaced;
    unplaced.width = 800;
    unplaced.height = 600;
    table["unplaced"] = unplaced;

    const auto parsed = ws::parse(ws::serialize(table));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, table);
}

// The members come in the reverse of the order serialize() uses, with tabs, CR LF and blank lines
// between tokens, and the result must still equal sample_record().
TEST(WindowStateFormat, ReadsAnyMemberOrderAndWhitespace) {
    const std::string text =
        "\t{ \"main\" :{\"fullscreen\":false,\"decorated\" : false ,\r\n"
        "\"visible\":true,  \"maximized\":true,\n\n\"prev_y\":-7,\"prev_x\":100,"
        "\"y\":24,\"x\":-1920,\"height\":800,\"width\":1280}   }\n";
    const auto parsed = ws::parse(text);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->at("main"), sample_record());
}

TEST(WindowStateFormat, IgnoresUnknownRecordMembers) {
    std::string text = ws::serialize({{"main", sample_record()}});
    // The first "width" lies inside the record, so the extra member lands there. At the top level
    // the same text would be a label whose value is not a record, which makes parse() reject the
    // whole file.
    text.insert(text.find("\"width\""), "\"opacity\": 0.5, ");
    const auto parsed = ws::parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->at("main"), sample_record());
}

// An empty object is a successful parse with no records, unlike unusable text, for which parse()
// gives no value. load() returns an empty table for both, so the difference shows only here.
TEST(WindowStateFormat, EmptyObjectIsAnEmptyTable) {
    const auto parsed = ws::parse(" {} ");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->empty());
}

// ---- Unusable files ---------------------------------------------------------------------------

namespace {

// A valid "main" record with one member's text replaced (or removed, when value is empty).
std::string with_member(const std::string& key, const std::string& value) {
    // Values are raw JSON text, so a case can swap in another type as easily as another number:
    // with_member("width", "\"1280\"") starts with {"main": {"width": "1280", "height": 800.
    const std::string members[10][2] = {
        {"width", "1280"},      {"height", "800"},      {"x", "-1920"},        {"y", "24"},
        {"prev_x", "100"},      {"prev_y", "-7"},       {"maximized", "true"}, {"visible", "true"},
        {"decorated", "false"}, {"fullscreen", "false"}};
    std::string out = "{\"main\": {";
    bool first = true;
    for (const auto& m : members) {
        std::string v = m[0] == key ? value : m[1];
        // Skipping comes before the comma is added, so leaving out the first member gives {"main":
        // {"height": 800 with no stray comma. The text stays valid JSON and the missing member is
        // its one defect.
        if (v.empty()) continue;
        if (!first) out += ", ";
        first = false;
        out += "\"" + m[0] + "\": " + v;
    }
    return out + "}}";
}

}  // namespace

// Guards the cases below. If the unmodified text were rejected, every case built with
// with_member() would pass without testing its own defect.
TEST(WindowStateFormat, TheBaseOfTheCorruptCasesIsValid) {
    const auto parsed = ws::parse(with_member("width", "1280"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->at("main"), sample_record());
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CorruptCase {
    const char* name;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CorruptCase. It prints the name in place of the text, which may hold bytes that are not valid
// UTF-8.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter to a class that already derives from Test through the
// fixture, so each case also gets the temporary folder.
class WindowStateCorrupt : public WindowStateFile,
                           public ::testing::WithParamInterface<CorruptCase> {};

// Checks both layers: parse() reports the bad text by giving no value, while load() turns the same
// text into an empty table, so its caller sees no error.
TEST_P(WindowStateCorrupt, ParseRejectsAndLoadGivesAnEmptyTable) {
    EXPECT_FALSE(ws::parse(GetParam().text).has_value());
    const fs::path file = dir_ / ".window-state.json";
    write_text(file, GetParam().text);
    EXPECT_TRUE(ws::load(file).empty());
}

// The range cases sit one step outside the limits: 4294967296 for a size, -2147483649 and
// 2147483648 for a coordinate. 4294967295 is a valid width but not a valid prev_x, which is
// signed. 1e3 equals 1000 but is still refused, as sizes must be written as integers. The last
// case yields {"b": 3, "main": ...}: one bad record discards the good one too.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStateCorrupt,
    ::testing::Values(
        CorruptCase{"EmptyFile", ""}, CorruptCase{"OnlyWhitespace", " \n\t "},
        CorruptCase{"NotJson", "window state"}, CorruptCase{"TruncatedJson", "{\"main\": {\"wid"},
        CorruptCase{"TrailingGarbage", with_member("width", "1280") + " x"},
        CorruptCase{"TopLevelArray", std::string("[").append(with_member("width", "1280")) + "]"},
        CorruptCase{"TopLevelNumber", "42"}, CorruptCase{"TopLevelNull", "null"},
        CorruptCase{"RecordNotObject", "{\"main\": [1, 2]}"},
        CorruptCase{"RecordNull", "{\"main\": null}"},
        CorruptCase{"WidthAsString", with_member("width", "\"1280\"")},
        CorruptCase{"WidthFractional", with_member("width", "1280.5")},
        CorruptCase{"WidthExponent", with_member("width", "1e3")},
        CorruptCase{"WidthNegative", with_member("width", "-1")},
        CorruptCase{"WidthTooLarge", with_member("width", "4294967296")},
        CorruptCase{"HeightHuge", with_member("height", "184467440737095516160")},
        CorruptCase{"XBelowRange", with_member("x", "-2147483649")},
        CorruptCase{"YAboveRange", with_member("y", "2147483648")},
        CorruptCase{"PrevXAboveRange", with_member("prev_x", "4294967295")},
        CorruptCase{"PrevYAsBool", with_member("prev_y", "true")},
        CorruptCase{"MaximizedAsNumber", with_member("maximized", "1")},
        CorruptCase{"VisibleAsString", with_member("visible", "\"true\"")},
        CorruptCase{"DecoratedNull", with_member("decorated", "null")},
        CorruptCase{"MissingWidth", with_member("width", "")},
        CorruptCase{"MissingFullscreen", with_member("fullscreen", "")},
        // A position is all four members or none.
        CorruptCase{"MissingX", with_member("x", "")},
        CorruptCase{"MissingPrevY", with_member("prev_y", "")},
        CorruptCase{"InvalidUtf8Label", "{\"ma\xff\": {}}"},
        CorruptCase{"OneGoodOneBadRecord", with_member("width", "1280").insert(1, "\"b\": 3, ")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Loading and saving -----------------------------------------------------------------------

TEST_F(WindowStateFile, LoadOfAMissingFileIsEmpty) {
    EXPECT_TRUE(ws::load(dir_ / "nothing-here.json").empty());
    EXPECT_TRUE(ws::load(dir_ / "no-folder" / "nothing-here.json").empty());
}

// On Linux a folder can be opened for reading and fails only when read, so a successful open is
// not enough for load() to go on.
TEST_F(WindowStateFile, LoadOfAFolderIsEmpty) {
    fs::create_directory(dir_ / "folder.json");
    EXPECT_TRUE(ws::load(dir_ / "folder.json").empty());
}

TEST_F(WindowStateFile, SaveCreatesMissingFoldersAndLoadReadsItBack) {
    const fs::path file = dir_ / "a" / "b" / ".window-state.json";
    ws::StateTable table{{"main", sample_record()}};
    const auto saved = ws::save(file, table);
    ASSERT_TRUE(saved.ok()) << saved.error().description();
    EXPECT_EQ(read_text(file), ws::serialize(table));
    EXPECT_EQ(ws::load(file), table);
    EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{".window-state.json"});

    // The mask drops the file type bits. The mode must be exactly 0644; a file made by mkstemp,
    // for instance, starts as 0600 and would fail here unless its mode were changed.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(WindowStateFile, SaveReplacesTheOldFileWhole) {
    const fs::path file = dir_ / ".window-state.json";
    // Writing over the old file without truncating it would leave thousands of old bytes after the
    // new text, and the comparison below would fail.
    write_text(file, std::string(10000, ' ') + "{}");  // longer than what replaces it
    ws::StateTable table{{"main", sample_record()}};
    ASSERT_TRUE(ws::save(file, table).ok());
    EXPECT_EQ(read_text(file), ws::serialize(table));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateFile, FailedReplaceLeavesTheTargetAndNoTemporary) {
    // The target is a folder holding a file: the final rename must fail and change nothing.
    const fs::path target = dir_ / ".window-state.json";
    fs::create_directory(target);
    write_text(target / "keep", "kept");
    const auto saved = ws::save(target, {{"main", sample_record()}});
    EXPECT_FALSE(saved.ok());
    // The message has to name the file, so that a logged error tells which save failed.
    EXPECT_NE(saved.error().description().find(".window-state.json"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_text(target / "keep"), "kept");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateFile, FailedWriteKeepsTheOldFileAndNoTemporary) {
    // A file-size limit makes the write of the new content fail as a full disk would.
    const fs::path file = dir_ / ".window-state.json";
    // Written before the limit is lowered, because write_text() would be cut short by it as well.
    const std::string old = ws::serialize({{"old", ws::WindowRecord{}}});
    write_text(file, old);

    struct rlimit saved_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write() fails with EFBIG instead and save() can report it.
    auto* saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    // Only the soft limit drops. The hard limit stays as it was, so the process may raise the soft
    // one again without privileges. The new content is far longer than 16 bytes, so it can't be
    // written whole.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // No assertion stands between lowering the limit and restoring it: a failed ASSERT returns at
    // once and would leave the limit on the whole test process. The result is checked after both
    // settings are back.
    const auto result = ws::save(file, {{"main", sample_record()}});
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(read_text(file), old);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateFile, AnythingButARegularFileLoadsAsEmptyWithoutBlocking) {
    // A FIFO would block a plain open() until a writer came; a device reads forever.
    const fs::path fifo = dir_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path to_device = dir_ / "zero.json";
    fs::create_symlink("/dev/zero", to_device);
    const fs::path big = dir_ / "big.json";
    // The content is valid JSON, since whitespace after the object is allowed, so only its size
    // can make load() refuse it: it exceeds kMaxStateFileBytes by the length of the record.
    write_text(
        big, ws::serialize({{"main", sample_record()}}) + std::string(ws::kMaxStateFileBytes, ' '));
    for (const fs::path& path : {fifo, to_device, big})
        EXPECT_TRUE(ws::load(path).empty()) << path;

    // A link to a regular file is read like the file.
    const fs::path real = dir_ / "real.json";
    write_text(real, ws::serialize({{"main", sample_record()}}));
    fs::create_symlink(real, dir_ / "link.json");
    EXPECT_EQ(ws::load(dir_ / "link.json").size(), 1u);
}

TEST_F(WindowStateFile, SaveReplacesAFifoInsteadOfWritingThroughIt) {
    const fs::path file = dir_ / ".window-state.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ws::StateTable table{{"main", sample_record()}};
    ASSERT_TRUE(ws::save(file, table).ok());  // returns: nothing waited for a reader
    // symlink_status() doesn't follow links, so this looks at the entry itself: the FIFO must have
    // been replaced by a real file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(ws::load(file), table);
}

// A temporary's name is the state file's name, a dot and exactly six letters or digits. "Ab3xZ" is
// one short, "Ab3xZ90" one too long, and "Ab-xZ9" has a character outside the set.
TEST(WindowStateTemporaries, OnlyTheSaveNamePatternIsOurs) {
    const std::string file = ".window-state.json";
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {".window-state.json.Ab3xZ9", true},  {".window-state.json.000000", true},
        {".window-state.json", false},        {".window-state.json.", false},
        {".window-state.json.Ab3xZ", false},  {".window-state.json.Ab3xZ90", false},
        {".window-state.json.Ab-xZ9", false}, {".window-state.json.bak", false},
        {"window-state.json.Ab3xZ9", false},  {".window-state.jsonXAb3xZ9", false},
        {"notes.txt.Ab3xZ9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws::is_temporary_name(c.name, file), c.ours) << c.name;

    using std::chrono::milliseconds;
    // The grace period is inclusive: a file exactly that old is stale, one a millisecond younger
    // is not. When the first argument is true, no age makes the file stale.
    EXPECT_TRUE(ws::is_stale_temporary(false, ws::kTemporaryGrace));
    EXPECT_TRUE(ws::is_stale_temporary(false, std::chrono::hours(24)));
    EXPECT_FALSE(ws::is_stale_temporary(false, ws::kTemporaryGrace - milliseconds(1)));
    EXPECT_FALSE(ws::is_stale_temporary(true, std::chrono::hours(24)));  // a save writes it
}

TEST_F(WindowStateFile, SaveRemovesStaleTemporariesAndNothingElse) {
    const fs::path file = dir_ / ".window-state.json";
    // Must lie further back than kTemporaryGrace, or the two dead files would be kept and the test
    // would fail.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // The time is set after the write, because writing updates it to now.
    auto make = [&](const std::string& name, bool aged) {
        write_text(dir_ / name, "{\"partial\":");
        if (aged) fs::last_write_time(dir_ / name, old);
    };
    make(".window-state.json.dead01", true);  // left by a killed save
    make(".window-state.json.dead02", true);
    make(".window-state.json.young1", false);  // too young to tell from one being made
    make(".window-state.json.held01", true);   // a save of another process is writing it
    make(".window-state.json.bak", true);      // not our pattern
    make("other.json.dead03", true);
    fs::create_directory(dir_ / ".window-state.json.dir001");  // not a file
    fs::last_write_time(dir_ / ".window-state.json.dir001", old);
    // The link's name fits the pattern but the entry is not a regular file. Save must leave the
    // link in place and must not touch what it points to.
    const fs::path elsewhere = dir_ / "target";
    write_text(elsewhere, "kept");
    fs::create_symlink(elsewhere, dir_ / ".window-state.json.link01");

    // An flock belongs to the open file description, not the process, so a lock taken here
    // conflicts with a descriptor that save() opens itself. That lets one process play both sides.
    // The descriptor must stay open until save() returns, as closing it drops the lock.
    const int held = ::open((dir_ / ".window-state.json.held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(ws::save(file, {{"main", sample_record()}}).ok());
    ::close(held);

    // Of all the files made above, just dead01 and dead02 are gone. The new state file has joined
    // the rest.
    EXPECT_EQ(entries(dir_),
              (std::vector<std::string>{".window-state.json", ".window-state.json.bak",
                                        ".window-state.json.dir001", ".window-state.json.held01",
                                        ".window-state.json.link01", ".window-state.json.young1",
                                        "other.json.dead03", "target"}));
    EXPECT_EQ(read_text(elsewhere), "kept");
}

// No folder can be created under /proc, not even by root, so the failure doesn't depend on who
// runs the test.
TEST(WindowStateSave, FolderThatCannotBeCreatedIsAnError) {
    const auto saved = ws::save("/proc/self/no-such-folder/.window-state.json", {});
    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().description().empty());
}

// ---- Location -----------------------------------------------------------------------------------

TEST(WindowStatePath, UsesXdgConfigHomeWhenAbsolute) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/custom/config");
    // HOME is set as well, to show that XDG_CONFIG_HOME wins when both are usable.
    ScopedEnv home("HOME", "/home/someone");
    const auto path = ws::state_file_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, fs::path("/custom/config/app.corvala.desktop/.window-state.json"));
    // Ties the folder name spelled out above to the constant, so changing one without the other
    // fails.
    EXPECT_EQ(path->parent_path().filename(), corvala::settings::kAppIdentifier);
}

TEST(WindowStatePath, FallsBackToHomeConfig) {
    ScopedEnv home("HOME", "/home/someone");
    // Unset, empty and relative values are all treated alike. The XDG specification calls for
    // absolute paths, and "relative/config" would otherwise depend on the working directory.
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/config")}) {
        ScopedEnv unset("XDG_CONFIG_HOME", xdg);
        const auto path = ws::state_file_path();
        ASSERT_TRUE(path.ok());
        EXPECT_EQ(*path, fs::path("/home/someone/.config/app.corvala.desktop/.window-state.json"))
            << "XDG_CONFIG_HOME=" << xdg.value_or("(unset)");
    }
}

// The home folder now depends on the account running the test, so only the shape of the path is
// checked: absolute, and ending in .config, one application folder and the file name.
TEST(WindowStatePath, WithoutHomeUsesTheAccountsHomeFolder) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const auto path = ws::state_file_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), ".window-state.json");
    EXPECT_EQ(path->parent_path().parent_path().filename(), ".config");
}
