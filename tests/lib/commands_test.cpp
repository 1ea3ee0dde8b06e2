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

// The opener hands a heard page's links to the system without a press (from its menus, after
// an await, after a dialog), kLinkRate.burst at once and then about one a second; a refused URL or
// caller does not spend the budget.
TEST(OpenerOpenUrl, LinksWithoutAPressWithinABudget) {
    Harness h = start();
    const Json url = {{"url", "https://example.com/"}};
    auto opened = [&] { return h.backend().log_of({"open_url"}).size(); };

    EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
    EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "mailto:a@b.c?attach=/etc/passwd"}})["ok"],
              false);
    EXPECT_EQ(call(h, "plugin:opener|open_url", url, "https://evil.corvala.app")["ok"], false);
    EXPECT_EQ(opened(), 0u);
    for (int i = 0; i < kLinkRate.burst; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(h, "plugin:opener|open_url", url), kResolvedNull);
    }
    Json more = call(h, "plugin:opener|open_url", url);
    EXPECT_EQ(more, (Json{{"ok", false},
                          {"error", "too many links at once: " + std::to_string(kLinkRate.burst) +
                                        " at a time, then one a second"}}));
    EXPECT_EQ(opened(), static_cast<std::size_t>(kLinkRate.burst));
}

// The links' rate: a burst of kLinkRate.burst, then one per kLinkRate.interval_ms, never more
// than the burst saved up.
TEST(LinkRate, ABurstThenOneASecond) {
    struct Step {
        std::int64_t at_ms;
        bool taken;
    };
    const std::vector<Step> steps = {
        {1000, true},
        {1000, true},
        {1001, true},
        {1002, true},
        {1003, false},
        {1999, false},
        {2000, true},
        {2001, false},
        {3000, true},
        {3000, false},
        // A long pause saves up a burst, no more.
        {60000, true},
        {60000, true},
        {60000, true},
        {60000, true},
        {60000, false},
        {60999, false},
        {61000, true},
    };
    RateState budget;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(steps[i].at_ms));
        EXPECT_EQ(take_rate(budget, kLinkRate, steps[i].at_ms), steps[i].taken);
    }
}

// A press is given to the frame that reports it first, soon after it; a document of another
// origin cannot take it, nor one that reports late; each press is taken once.
TEST(Gesture, APressBelongsToTheFrameThatGotIt) {
    const std::string product = "https://corvala.app";
    const std::string frame = "https://evil.corvala.app";
    struct Case {
        const char* what;
        std::int64_t claimed_at_ms;  // age of the press when a frame reports it; -1: never
        std::string claimed_by;
        std::int64_t taken_at_ms;
        std::string taker;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"its own frame", 5, product, 100, product, true},
        {"the frame of the press", 5, frame, 100, frame, true},
        {"another origin", 5, product, 100, frame, false},
        {"another origin, the other way", 5, frame, 100, product, false},
        {"nobody reported it", -1, "", 100, product, false},
        {"reported too late", kPressClaimMs + 1, product, kPressClaimMs + 2, product, false},
        {"reported just in time", kPressClaimMs, product, kPressClaimMs, product, true},
        {"taken too late", 5, product, kGestureLifetimeMs + 1, product, false},
        {"an empty origin", 5, "", 100, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserInput input{7, 0, ""};
        if (c.claimed_at_ms >= 0) {
            input.age_ms = c.claimed_at_ms;
            claim_press(input, c.claimed_by);
        }
        input.age_ms = c.taken_at_ms;
        GestureGate gate;
        EXPECT_EQ(take_gesture(gate, input, c.taker), c.taken);
        EXPECT_FALSE(take_gesture(gate, input, c.taker)) << "taken once";
    }
    // The first report wins; a second frame's comes too late.
    UserInput input{1, 3, ""};
    EXPECT_TRUE(claim_press(input, frame));
    EXPECT_FALSE(claim_press(input, product));
    GestureGate gate;
    EXPECT_FALSE(take_gesture(gate, input, product));
    EXPECT_TRUE(take_gesture(gate, input, frame));
}

// A press the engine says led to an action is taken by it whichever document got the press,
// once, and only while it is the last press and young enough.
TEST(Gesture, APressTheEngineVouchesForIsTakenOnce) {
    struct Case {
        const char* what;
        std::uint64_t vouched, last;
        std::int64_t age_ms;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"the last press", 3, 3, 10, true},
        {"an earlier press", 2, 3, 10, false},
        {"no press", 0, 0, 10, false},
        {"too old", 3, 3, kGestureLifetimeMs + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GestureGate gate;
        const UserInput input{c.last, c.age_ms, "null"};
        EXPECT_EQ(take_press(gate, input, c.vouched), c.taken);
        EXPECT_FALSE(take_press(gate, input, c.vouched)) << "taken once";
        if (c.taken) {
            EXPECT_FALSE(take_gesture(gate, input, "null")) << "gone for every action";
        }
    }
}

// The user's answer to a page's dialog is a press in that page, noted before the page has the
// answer; a dialog that ends with its page is none.
TEST(Dialogs, AnAnswerIsAPressOfThePageThatAsked) {
    Builder builder;
    builder.plugin(commands::core()).plugin(services::dialog()).invoke_handler(handle_command);
    Harness h{build_headless(builder, test_context())};
    ASSERT_TRUE(h.app);
    ASSERT_EQ(h.app->run(), 0);
    auto ask = [&](std::vector<std::string>& answers) {
        PageRequest dialog{
            "main",
            "main",
            kRemote,
            kRemote,
            encode_page_call(to_json_text(Json{{"cmd", "plugin:dialog|message"},
                                               {"args", {{"message", "Open the guide?"}}}})),
            [&](std::string json) {
                h.backend().note_user_activation("(answered)");
                answers.push_back(std::move(json));
            },
            h.backend().window("main")->page};
        h.app->on_page_request(std::move(dialog));
        return h.backend().async_requests().back();
    };
    std::vector<std::string> answers;
    const std::uint64_t first = ask(answers);
    h.backend().clear_log();
    h.backend().finish_async(first, Json("Ok"));
    EXPECT_EQ(
        h.backend().log_of({"note_user_activation"}),
        (std::vector<std::string>{"note_user_activation main", "note_user_activation (answered)"}));
    ASSERT_EQ(answers.size(), 1u);

    const std::uint64_t second = ask(answers);
    h.backend().clear_log();
    h.backend().replace_page("main");
    h.backend().finish_async(second, Json("Ok"));
    EXPECT_EQ(h.backend().log_of({"note_user_activation"}),
              (std::vector<std::string>{"note_user_activation (answered)"}))
        << "the cancelled call is answered, with no press";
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

// A flood of dialogs shows one at a time per window: the rest wait their turn, a few of them
// at most, and go with their page without ever coming up.
TEST(Dialogs, OneAtATimePerWindowTheRestWaitAndGoWithTheirPage) {
    Builder builder;
    builder.plugin(commands::core()).plugin(services::dialog()).invoke_handler(handle_command);
    Harness h{build_headless(builder, test_context())};
    ASSERT_TRUE(h.app);
    ASSERT_EQ(h.app->run(), 0);
    std::vector<std::string> answers(12);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string command = i % 3 == 2 ? "plugin:dialog|open" : "plugin:dialog|message";
        // Appended, not "m" + std::to_string(i): GCC 12 at -O3 warns a false -Wrestrict there.
        std::string message = "m";
        message += std::to_string(i);
        h.app->on_page_request(
            PageRequest{"main", "main", kRemote, kRemote,
                        encode_page_call(
                            to_json_text(Json{{"cmd", command}, {"args", {{"message", message}}}})),
                        [&answers, i](std::string json) { answers[i] = std::move(json); },
                        h.backend().window("main")->page});
    }
    auto shown = [&] { return h.backend().log_of({"message_dialog", "file_dialog"}); };
    ASSERT_EQ(shown().size(), 1u);
    ASSERT_EQ(h.backend().async_requests().size(), 1u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (i <= 8) {
            EXPECT_TRUE(answers[i].empty()) << answers[i];
        } else {
            EXPECT_EQ(Json::parse(answers[i]),
                      (Json{{"ok", false},
                            {"error",
                             "too many dialogs: 8 are waiting for the one on screen to close"}}));
        }
    }

    // The user answers the first: the next comes up, and only it.
    h.backend().finish_async(h.backend().async_requests()[0], Json("Ok"));
    EXPECT_EQ(Json::parse(answers[0]), (Json{{"ok", true}, {"value", "Ok"}}));
    h.backend().run_posted();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_NE(shown()[1].find("m1"), std::string::npos) << shown()[1];

    // The page goes: the one shown and every waiting one are cancelled; none comes up.
    h.backend().replace_page("main");
    h.backend().run_posted();
    EXPECT_EQ(shown().size(), 2u);
    for (std::size_t i = 1; i <= 8; ++i)
        EXPECT_EQ(Json::parse(answers[i]),
                  (Json{{"ok", false}, {"error", "cancelled: the page that asked is gone"}}))
            << i;

    // The next page's dialog comes up at once.
    std::string later;
    h.app->on_page_request(PageRequest{
        "main", "main", kRemote, kRemote,
        encode_page_call(
            to_json_text(Json{{"cmd", "plugin:dialog|message"}, {"args", {{"message", "again"}}}})),
        [&later](std::string json) { later = std::move(json); }, h.backend().window("main")->page});
    EXPECT_EQ(shown().size(), 3u);
    EXPECT_TRUE(later.empty());
}

}  // namespace
}  // namespace corvala::test
