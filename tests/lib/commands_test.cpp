// The four page commands: export progress on the taskbar and sleep prevention.
#include <optional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "shell/gesture.h"
#include "shell/json_text.h"
#include "shell/page_call.h"

namespace corvala::test {
namespace {

const std::string kRemote = settings::kRemoteOrigin;
const std::string kMissing =
    "invalid args `progress` for command `set_export_progress`: command set_export_progress "
    "missing required key progress";
const std::string kWrongTypePrefix = "invalid args `progress` for command `set_export_progress`: ";

// Calls a command as the remote page in the main window would; returns the answer.
Json call(Harness& h, const std::string& command, const Json& args = Json::object(),
          const std::string& origin = kRemote) {
    Json body = {{"cmd", command}, {"args", args}};
    auto answer = h.backend().page_call("main", origin, to_json_text(body));
    if (!answer) {
        ADD_FAILURE() << "no answer to " << command;
        return nullptr;
    }
    return Json::parse(*answer);
}

const Json kResolvedNull = {{"ok", true}, {"value", nullptr}};

struct ProgressCase {
    Json progress;
    std::uint64_t percent;
};

TEST(SetExportProgress, ShowsRoundedClampedPercentAsNormal) {
    const ProgressCase cases[] = {
        {0.5, 50},   {0.125, 13},  {0.004, 0},   {-0.2, 0},
        {1.5, 100},  {50, 100},    {1, 100},     {Json(std::uint64_t{1}), 100},
        {0, 0},      {-3, 0},      {0.999, 100}, {0.994, 99},
        {0.375, 38}, {1e308, 100}, {-1e308, 0},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.progress.dump());
        Harness h = start();
        EXPECT_EQ(call(h, "set_export_progress", {{"progress", c.progress}}), kResolvedNull);
        EXPECT_EQ(
            h.backend().log_of({"set_progress_bar"}),
            std::vector<std::string>{"set_progress_bar main normal " + std::to_string(c.percent)});
        EXPECT_EQ(h.backend().window("main")->progress,
                  (ProgressBarState{ProgressStatus::Normal, c.percent}));
    }
}

TEST(SetExportProgress, RejectsMissingOrNonNumberProgressAndLeavesTheTaskbar) {
    const Json bad[] = {"0.5", nullptr, true, Json::object({{"v", 1}}), Json::array({0.5})};
    for (const Json& progress : bad) {
        SCOPED_TRACE(progress.dump());
        Harness h = start();
        Json answer = call(h, "set_export_progress", {{"progress", progress}});
        EXPECT_EQ(answer["ok"], false);
        std::string message = answer["error"].get<std::string>();
        EXPECT_TRUE(message.starts_with(kWrongTypePrefix)) << message;
        EXPECT_GT(message.size(), kWrongTypePrefix.size());
        EXPECT_NE(message, kMissing);
        EXPECT_TRUE(h.backend().log_of({"set_progress_bar"}).empty());
    }
    Harness h = start();
    for (const Json& args : {Json::object(), Json{{"Progress", 0.5}}}) {
        Json answer = call(h, "set_export_progress", args);
        EXPECT_EQ(answer, (Json{{"ok", false}, {"error", kMissing}}));
    }
    EXPECT_TRUE(h.backend().log_of({"set_progress_bar"}).empty());
}

TEST(SetExportProgress, OtherKeysAreIgnoredAndTheSecondCallReplacesTheFirst) {
    Harness h = start();
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.25}, {"extra", "x"}}), kResolvedNull);
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.75}}), kResolvedNull);
    EXPECT_EQ(h.backend().log_of({"set_progress_bar"}),
              (std::vector<std::string>{"set_progress_bar main normal 25",
                                        "set_progress_bar main normal 75"}));
}

TEST(SetExportProgress, WithoutAWindowOrWithAFailingTaskbarStillResolves) {
    Harness h = start();
    h.backend().fail("set_progress_bar", Times::Once);
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.5}}), kResolvedNull);
    EXPECT_EQ(h.backend().window("main")->progress, ProgressBarState{});
    h.backend().remove_window("main");
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.5}}), kResolvedNull);
    EXPECT_EQ(call(h, "clear_export_progress"), kResolvedNull);
}

TEST(ClearExportProgress, SetsNoneWithoutValue) {
    Harness h = start();
    EXPECT_EQ(call(h, "clear_export_progress"), kResolvedNull);
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.5}}), kResolvedNull);
    EXPECT_EQ(call(h, "clear_export_progress", {{"anything", 1}}), kResolvedNull);
    EXPECT_EQ(
        h.backend().log_of({"set_progress_bar"}),
        (std::vector<std::string>{"set_progress_bar main none", "set_progress_bar main normal 50",
                                  "set_progress_bar main none"}));
    EXPECT_EQ(h.backend().window("main")->progress,
              (ProgressBarState{ProgressStatus::None, std::nullopt}));
}

TEST(SleepCommands, OnePlatformCallEachAndTheLastCallWins) {
    Harness h = start();
    for (const char* command : {"allow_sleep", "prevent_sleep", "prevent_sleep", "allow_sleep"})
        EXPECT_EQ(call(h, command), kResolvedNull);
    EXPECT_EQ(h.backend().log_of({"set_sleep_inhibited"}),
              (std::vector<std::string>{"set_sleep_inhibited false", "set_sleep_inhibited true",
                                        "set_sleep_inhibited true", "set_sleep_inhibited false"}));
    EXPECT_FALSE(h.backend().sleep_inhibited());
    h.backend().fail("set_sleep_inhibited");
    EXPECT_EQ(call(h, "prevent_sleep"), kResolvedNull);
}

TEST(CommandHandler, NamesMatchExactly) {
    Harness h = start();
    for (const char* name : {"Set_export_progress", "PREVENT_SLEEP", "allow_sleep ", "clear"}) {
        SCOPED_TRACE(name);
        Invoke invoke(name, Json{{"progress", 0.5}}, "main", "main", kRemote,
                      [](Result<Json>) { ADD_FAILURE() << "answered"; });
        EXPECT_FALSE(handle_command(*h.app, invoke));
        EXPECT_FALSE(invoke.answered());
        EXPECT_EQ(call(h, name)["ok"], false);
    }
    EXPECT_TRUE(h.backend().log_of({"set_progress_bar", "set_sleep_inhibited"}).empty());
}

TEST(CommandHandler, TheCapabilityAdmitsTheRemoteOriginInTheMainWindowOnly) {
    struct Caller {
        std::string window;
        std::string origin;
        bool allowed;
    };
    const Caller callers[] = {
        {"main", kRemote, true},
        {"main", settings::kLocalOrigin, true},
        {"main", "https://evil.example", false},
        {"main", "https://evil.corvala.app", false},
        {"main", "http://corvala.app", false},
        {"other", kRemote, false},
    };
    for (const Caller& c : callers) {
        for (const char* command :
             {"set_export_progress", "clear_export_progress", "prevent_sleep", "allow_sleep"}) {
            SCOPED_TRACE(c.window + " " + c.origin + " " + command);
            Harness h = start();
            Json body = {{"cmd", command}, {"args", {{"progress", 0.5}}}};
            auto text = h.backend().page_call(c.window, c.origin, to_json_text(body));
            ASSERT_TRUE(text.has_value());
            Json answer = Json::parse(*text);
            EXPECT_EQ(answer["ok"], c.allowed) << *text;
            EXPECT_EQ(h.backend().log_of({"set_progress_bar", "set_sleep_inhibited"}).empty(),
                      !c.allowed);
        }
    }
}

// The opener hands a page's link to the system once per press of the user: never without one,
// never twice for one, never for a press older than the gesture's lifetime.
TEST(OpenerOpenUrl, OneLinkPerPressOfTheUser) {
    Harness h = start();
    const Json url = {{"url", "https://example.com/"}};
    auto opened = [&] { return h.backend().log_of({"open_url"}).size(); };

    EXPECT_EQ(call(h, "plugin:opener|open_url", url)["ok"], false);  // no press yet
    h.backend().press();
    EXPECT_EQ(call(h, "plugin:opener|open_url", url), kResolvedNull);
    Json again = call(h, "plugin:opener|open_url", url);
    EXPECT_EQ(again["ok"], false);
    EXPECT_NE(again["error"].get<std::string>().find("one link per press"), std::string::npos);
    EXPECT_EQ(opened(), 1u);

    h.backend().press(kGestureLifetimeMs + 1);  // too long ago
    EXPECT_EQ(call(h, "plugin:opener|open_url", url)["ok"], false);
    h.backend().press(kGestureLifetimeMs);
    EXPECT_EQ(call(h, "plugin:opener|open_url", url), kResolvedNull);
    EXPECT_EQ(opened(), 2u);

    // A refused URL does not use up the press; an origin outside the capability never gets
    // as far as the opener.
    h.backend().press();
    EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
    EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "mailto:a@b.c?attach=/etc/passwd"}})["ok"],
              false);
    EXPECT_EQ(call(h, "plugin:opener|open_url", url, "https://evil.corvala.app")["ok"], false);
    EXPECT_EQ(call(h, "plugin:opener|open_url", url), kResolvedNull);
    EXPECT_EQ(opened(), 3u);
}

// A page's taskbar progress, its sleep inhibition and the dialogs it opened end with it; a
// later page's are left alone by the report of an earlier one.
TEST(PageGone, EndsItsProgressSleepAndDialogs) {
    Builder builder;
    builder.plugin(commands::core()).plugin(services::dialog()).invoke_handler(handle_command);
    Harness h{build_headless(builder, test_context())};
    ASSERT_TRUE(h.app);
    ASSERT_EQ(h.app->run(), 0);

    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.42}}), kResolvedNull);
    EXPECT_EQ(call(h, "prevent_sleep"), kResolvedNull);
    std::vector<std::string> answers;
    PageRequest dialog{"main",
                       "main",
                       kRemote,
                       kRemote,
                       encode_page_call(to_json_text(Json{{"cmd", "plugin:dialog|message"},
                                                          {"args", {{"message", "Export now?"}}}})),
                       [&](std::string json) { answers.push_back(std::move(json)); },
                       h.backend().window("main")->page};
    h.app->on_page_request(std::move(dialog));
    ASSERT_TRUE(answers.empty()) << "the dialog waits for the user";
    ASSERT_EQ(h.backend().async_requests().size(), 1u);
    const std::uint64_t request = h.backend().async_requests().front();

    h.backend().clear_log();
    h.backend().replace_page("main");  // a reload, a navigation away, a crash
    EXPECT_EQ(
        h.backend().log_of({"close_dialog", "set_progress_bar", "set_sleep_inhibited"}),
        (std::vector<std::string>{"close_dialog " + std::to_string(request),
                                  "set_progress_bar main none", "set_sleep_inhibited false"}));
    EXPECT_EQ(h.backend().window("main")->progress.status, ProgressStatus::None);
    EXPECT_FALSE(h.backend().sleep_inhibited());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Json::parse(answers[0]),
              (Json{{"ok", false}, {"error", "cancelled: the page that asked is gone"}}));
    // The dialog's own late answer goes nowhere.
    h.backend().finish_async(request, Json("Ok"));
    EXPECT_EQ(answers.size(), 1u);

    // The next page holds its own; an old page's report leaves them, its own report ends them.
    EXPECT_EQ(call(h, "set_export_progress", {{"progress", 0.5}}), kResolvedNull);
    EXPECT_EQ(call(h, "prevent_sleep"), kResolvedNull);
    const PageGeneration now = h.backend().window("main")->page;
    h.backend().clear_log();
    h.app->on_page_gone("main", now - 1);
    h.app->on_page_gone("other", now);
    EXPECT_TRUE(h.backend().log_of({"set_progress_bar", "set_sleep_inhibited"}).empty());
    EXPECT_TRUE(h.backend().sleep_inhibited());
    // Released by the page itself: nothing is left to release when it goes.
    EXPECT_EQ(call(h, "clear_export_progress"), kResolvedNull);
    EXPECT_EQ(call(h, "allow_sleep"), kResolvedNull);
    h.backend().clear_log();
    h.backend().replace_page("main");
    EXPECT_TRUE(h.backend().log_of({"set_progress_bar", "set_sleep_inhibited"}).empty());
}

}  // namespace
}  // namespace corvala::test
