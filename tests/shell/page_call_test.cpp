// The page-call path before any command runs: who is heard, how call text is read, long calls
// read off the UI thread in arrival order, and how event payloads reach the page.
#include <chrono>
#include <string>
#include <vector>

#include "corvala/settings.h"
#include "shell/json_text.h"
#include "shell/page_call.h"
#include "shell_harness.h"

namespace corvala::cmdtest {
namespace {

// What the bridge writes for a call, and what reading it gives.
TEST(ReadPageCall, MalformedTextGetsAnErrorThatSaysWhatIsWrong) {
    struct Case {
        std::string text;  // before the bridge's encoding, unless `raw`
        bool raw;
        std::string error;  // empty: reads
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"plugin:app|version","args":{"a":"100% é"}})", false, ""},
        {R"({"cmd":"plugin:app|version"})", false, ""},
        {R"({"cmd":"x","args":{"s":"\ud83c\udfa5"}})", false, ""},  // a surrogate pair
        {R"({"cmd":"x","args":{"s":"\ud800"}})", false,
         "malformed request: not valid Unicode: a string holds a lone surrogate escape (\\uD800 "
         "to \\uDFFF without its pair)"},
        {R"({"cmd":"x","args":{"s":"\udc00 and more"}})", false,
         "malformed request: not valid Unicode: a string holds a lone surrogate escape (\\uD800 "
         "to \\uDFFF without its pair)"},
        {R"({"cmd":"x","args":{"s":"%FF"}})", true,
         "malformed request: not valid Unicode: the bytes at offset 24 are not UTF-8"},
        {R"({"cmd":"x","args":{"s":"%ED%A0%80"}})", true,  // U+D800 written as UTF-8
         "malformed request: not valid Unicode: the bytes at offset 24 are not UTF-8"},
        {R"({"cmd":"x","args":{"s":"%C0%AF"}})", true,  // an overlong "/"
         "malformed request: not valid Unicode: the bytes at offset 24 are not UTF-8"},
        {"not json", false, "malformed request: not JSON (reading stopped at byte 2)"},
        {"", false, "malformed request: not JSON (reading stopped at byte 1)"},
        {R"({"cmd":"set_export_progress","args":{"progress":2e308}})", false,
         "malformed request: not JSON: a number out of range"},
        {"[]", false, "malformed request: expected a JSON object"},
        {R"({"cmd":5})", false, "malformed request: \"cmd\" must be a string"},
        {R"({"cmd":"x","args":3})", false, "malformed request: \"args\" must be an object"},
        {std::string(300, '[') + std::string(300, ']'), false,
         "malformed request: nested too deeply (more than 256 levels)"},
        // One JSON value and nothing else: the reader would stop at a NUL and answer what
        // came before it.
        {R"({"cmd":"plugin:app|version","args":{}}%00garbage)", true,
         "malformed request: not one JSON value: a NUL byte at offset 38"},
        {R"({"cmd":"plugin:app|version","args":{}}%00)", true,
         "malformed request: not one JSON value: a NUL byte at offset 38"},
        {R"(%00{"cmd":"plugin:app|version"})", true,
         "malformed request: not one JSON value: a NUL byte at offset 0"},
        {R"({"cmd":"plugin:app%00|version"})", true,
         "malformed request: not one JSON value: a NUL byte at offset 18"},
        {std::string(R"({"cmd":"plugin:app|version"})") + '\0' + "x", false,
         "malformed request: not one JSON value: a NUL byte at offset 28"},
        {R"({"cmd":"plugin:app|version"}{"cmd":"plugin:app|name"})", false,
         "malformed request: not one JSON value: more text after it at byte 29"},
        {R"({"cmd":"plugin:app|version"} x)", false,
         "malformed request: not one JSON value: more text after it at byte 30"},
        {R"({"cmd":"plugin:app|version"} 7)", false,
         "malformed request: not one JSON value: more text after it at byte 30"},
        {"{\"cmd\":\"plugin:app|version\"} \t\r\n ", false, ""},  // white space after it
        {R"({"cmd":"x\u0000y"})", false, ""},  // an escaped NUL is a character of a string
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto call = read_page_call(c.raw ? c.text : encode_page_call(c.text));
        EXPECT_EQ(call.ok(), c.error.empty()) << (call.ok() ? "" : call.error().description());
        if (!call.ok()) {
            EXPECT_EQ(call.error().description(), c.error);
        }
    }
    auto call = read_page_call(encode_page_call(R"({"cmd":"c","args":{"a":"100% é\n"}})"));
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->command, "c");
    EXPECT_EQ(call->args, (Json{{"a", "100% é\n"}}));
    EXPECT_FALSE(read_page_call(std::string(kMaxPageCallText + 1, ' ')).ok());
}

// A frame that is not heard is refused before its call is read, whatever the text; so is a
// product page framed by another site, and any page before the window's first document.
TEST(PageCaller, RefusedCallersAreAnsweredWithoutReadingTheCall) {
    Shell shell = start_shell();
    const std::string huge = R"({"cmd":"plugin:app|version","args":{"x":[)" +
                             std::string(kInlinePageCallText * 4, '1') + "]}}";
    struct Case {
        std::string origin, top, text, error;
    };
    const std::vector<Case> cases = {
        {"https://evil.corvala.app", kRemote, "not json",
         "page calls not allowed for origin https://evil.corvala.app"},
        {"null", kRemote, huge, "page calls not allowed for origin null"},
        {kRemote, "https://example.com", R"({"cmd":"plugin:app|version"})",
         "page calls not allowed inside a page of https://example.com"},
        {kRemote, "null", huge, "page calls not allowed inside a page of null"},
    };
    for (const Case& c : cases) {
        auto answer = shell.backend().page_call("main", c.origin, c.text, c.top);
        ASSERT_TRUE(answer) << "answered at once: " << c.origin << " in " << c.top;
        EXPECT_EQ(Json::parse(*answer), (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_TRUE(shell.backend().log_of({"post"}).empty()) << "nothing was read off the UI thread";
    auto framed = shell.backend().page_call("main", settings::kWwwOrigin,
                                            R"({"cmd":"plugin:app|version"})", kRemote);
    ASSERT_TRUE(framed);
    EXPECT_EQ(Json::parse(*framed), (Json{{"ok", true}, {"value", "1.1.0"}}));
}

// A long call is read on the reader's thread: the UI thread gets it back through the
// backend's queue, and calls made meanwhile wait for it, so answers keep the calls' order.
TEST(PageCaller, LongCallsAreReadOffTheUiThreadAndKeepTheirOrder) {
    Shell shell = start_shell();
    shell.value("plugin:event|listen", {{"event", "order"}, {"handler", 1}});
    shell.backend().clear_log();
    auto emit = [](const Json& payload) {
        return to_json_text(Json{{"cmd", "plugin:event|emit"},
                                 {"args", {{"event", "order"}, {"payload", payload}}}});
    };
    const Json big = Json::array({std::string(kInlinePageCallText * 2, 'x')});
    auto first = shell.backend().send_page_call("main", kRemote, emit(big));
    auto second = shell.backend().send_page_call("main", kRemote, emit("after"));
    auto bad =
        shell.backend().send_page_call("main", kRemote, std::string("{").append(100000, ' '));
    EXPECT_FALSE(*first || *second || *bad) << "answered before the long call was read";
    while (!(*first && *second && *bad) && shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    ASSERT_TRUE(*first && *second && *bad);
    EXPECT_EQ(Json::parse(**first), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(Json::parse(**second), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(Json::parse(**bad)["error"],
              "malformed request: not JSON (reading stopped at byte 100002)");
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 2u);
    EXPECT_EQ(delivery_of(evals[0])->payload, big);
    EXPECT_EQ(delivery_of(evals[1])->payload, "after");
    // Afterwards short calls are answered at once again.
    EXPECT_TRUE(shell.backend().page_call("main", kRemote, R"({"cmd":"plugin:app|version"})"));
}

// Long calls wait for the worker with at most kMaxPageCallTextInFlight of their text: one more
// is refused at once with an error that says so, and once they are read it is heard again.
TEST(PageCaller, LongCallsInFlightAreBoundedInTotal) {
    Shell shell = start_shell();
    auto padded = [](std::size_t length) {
        std::string text = R"({"cmd":"plugin:app|version","args":{"pad":")";
        text.append(length - text.size() - 3, 'x');
        return text + "\"}}";
    };
    const std::string half = padded(kMaxPageCallTextInFlight / 2);
    auto first = shell.backend().send_page_call("main", kRemote, half);
    auto second = shell.backend().send_page_call("main", kRemote, half);
    auto third = shell.backend().send_page_call("main", kRemote, padded(kInlinePageCallText + 1));
    ASSERT_FALSE(*first || *second) << "two halves fit";
    ASSERT_TRUE(*third) << "the third is answered at once";
    EXPECT_EQ(Json::parse(**third)["error"],
              "too many long calls at once (at most " + std::to_string(kMaxPageCallTextInFlight) +
                  " bytes of call text in flight): send it again once the calls before it are "
                  "answered");
    // A short call still waits its turn behind the long ones.
    auto short_call =
        shell.backend().send_page_call("main", kRemote, R"({"cmd":"plugin:app|version"})");
    EXPECT_FALSE(*short_call);
    while (!(*first && *second && *short_call) &&
           shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    for (const auto* answer : {&first, &second, &short_call}) {
        ASSERT_TRUE(**answer);
        EXPECT_EQ(Json::parse(***answer), (Json{{"ok", true}, {"value", "1.1.0"}}));
    }
    auto again = shell.backend().send_page_call("main", kRemote, padded(kInlinePageCallText + 1));
    while (!*again && shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    ASSERT_TRUE(*again);
    EXPECT_EQ(Json::parse(**again)["ok"], true);
}

// A long call in pieces, as the bridge sends it: every piece but the last is answered null,
// the last with the call's answer, and the call is the pieces' text put together.
struct Pieces {
    std::string text;  // the whole call text, encoded
    std::vector<std::shared_ptr<const std::optional<std::string>>> answers;

    std::string name(std::uint64_t call, std::size_t offset) const {
        return std::to_string(call) + " " + std::to_string(offset) + " " +
               std::to_string(text.size());
    }
    // Sends the pieces of [from, to) of the call text, each at most `piece` long.
    void send(HeadlessBackend& backend, std::uint64_t call, std::size_t from, std::size_t to,
              std::size_t piece = kPageCallPiece) {
        for (std::size_t at = from; at < to; at += piece)
            answers.push_back(backend.send_call_piece(
                "main", kRemote, text.substr(at, std::min(piece, to - at)), name(call, at)));
    }
};

std::shared_ptr<const std::optional<std::string>> settled(
    Shell& shell, std::shared_ptr<const std::optional<std::string>> answer) {
    while (!*answer && shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    return answer;
}

Json emit_call(const Json& payload) {
    return Json{{"cmd", "plugin:event|emit"}, {"args", {{"event", "order"}, {"payload", payload}}}};
}

TEST(PageCallPieces, PiecesMakeOneCallReadOffTheUiThread) {
    Shell shell = start_shell();
    shell.value("plugin:event|listen", {{"event", "order"}, {"handler", 1}});
    shell.backend().clear_log();
    // Not ASCII, so that pieces end inside a character's percent-encoding.
    const Json payload = Json::array({std::string(3 * kPageCallPiece / 7, 'x') + "\u00e9\u4e2d",
                                      std::string(kPageCallPiece, 'y')});
    Pieces call{encode_page_call(to_json_text(emit_call(payload))), {}};
    const std::size_t e_acute = call.text.find("%C3%A9");
    ASSERT_NE(e_acute, std::string::npos);
    call.send(shell.backend(), 7, 0, call.text.size(), e_acute + 2);
    ASSERT_GT(call.answers.size(), 2u);
    for (std::size_t i = 0; i + 1 < call.answers.size(); ++i) {
        ASSERT_TRUE(*call.answers[i]) << "piece " << i << " is answered at once";
        EXPECT_EQ(Json::parse(**call.answers[i]), (Json{{"ok", true}, {"value", nullptr}}));
    }
    EXPECT_FALSE(*call.answers.back()) << "the whole call is read on the worker";
    auto last = settled(shell, call.answers.back());
    ASSERT_TRUE(*last);
    EXPECT_EQ(Json::parse(**last), (Json{{"ok", true}, {"value", nullptr}}));
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(delivery_of(evals[0])->payload, payload);
}

// Pieces that do not go on with the call under way are refused and end it; the page's next
// call in pieces is heard again.
TEST(PageCallPieces, PiecesOutOfTurnAreRefusedAndEndTheCall) {
    // Calls this long in pieces: if one refused still held its length, the call at the end of
    // each case would not fit beside it.
    const std::string length = std::to_string(kMaxPageCallTextInFlight - kPageCallPiece);
    const std::string unnamed =
        "malformed request: a piece of a call not named \"ID OFFSET LENGTH\"";
    const std::string not_under_way = "malformed request: a piece of a call that is not under way";
    struct Case {
        std::string first;   // the name of a first piece of kPageCallPiece bytes, if any
        std::string second;  // the name of the piece after it
        std::size_t second_length;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "", 10, unnamed},
        {"", "1 0", 10, unnamed},
        {"", "1  0 10", 10, unnamed},
        {"", "x 0 10", 10, unnamed},
        {"", "1 -0 10", 10, unnamed},
        {"", "1 0 10 ", 10, unnamed},
        {"", "1 10 10", 10, unnamed},  // starts at the end
        {"", "1 0 99999999999999999999999", 10, unnamed},
        {"", "1 0 " + std::to_string(kMaxPageCallText + 1), 10,
         "request too large (more than " + std::to_string(kMaxPageCallText) + " bytes)"},
        {"", "1 5 " + length, 10, not_under_way},  // no call under way
        {"1 0 " + length, "2 " + std::to_string(kPageCallPiece) + " " + length, 10,
         not_under_way},  // another call's
        {"1 0 " + length, "1 " + std::to_string(kPageCallPiece + 1) + " " + length, 10,
         not_under_way},  // a piece skipped
        {"1 0 " + length,
         "1 " + std::to_string(kPageCallPiece) + " " + std::to_string(kMaxPageCallTextInFlight), 10,
         not_under_way},  // another length
        {"1 0 " + length, "1 " + std::to_string(kPageCallPiece) + " " + length,
         kMaxPageCallTextInFlight - 2 * kPageCallPiece + 1,
         "malformed request: the pieces are longer than the call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        Shell shell = start_shell();
        if (!c.first.empty()) {
            auto first = shell.backend().send_call_piece("main", kRemote,
                                                         std::string(kPageCallPiece, ' '), c.first);
            ASSERT_TRUE(*first);
            EXPECT_EQ(Json::parse(**first)["ok"], true);
        }
        auto refused = shell.backend().send_call_piece("main", kRemote,
                                                       std::string(c.second_length, ' '), c.second);
        ASSERT_TRUE(*refused);
        EXPECT_EQ(Json::parse(**refused)["error"], c.error);
        // The call under way has ended: its next piece is refused, and what it held is free.
        if (!c.first.empty()) {
            auto next = shell.backend().send_call_piece(
                "main", kRemote, std::string(10, ' '),
                "1 " + std::to_string(kPageCallPiece) + " " + length);
            ASSERT_TRUE(*next);
            EXPECT_EQ(Json::parse(**next)["error"], not_under_way);
        }
        std::string text = encode_page_call(
            to_json_text(Json{{"cmd", "plugin:app|version"},
                              {"args", {{"pad", std::string(2 * kPageCallPiece, 'x')}}}}));
        Pieces call{std::move(text), {}};
        call.send(shell.backend(), 9, 0, call.text.size());
        auto last = settled(shell, call.answers.back());
        ASSERT_TRUE(*last);
        EXPECT_EQ(Json::parse(**last), (Json{{"ok", true}, {"value", "1.1.0"}}));
    }
}

// What calls in pieces hold counts with the long calls in flight; a call left unfinished is
// given up when its page starts another, or when the page goes.
TEST(PageCallPieces, CallsUnderWayCountInFlightUntilGivenUp) {
    Shell shell = start_shell();
    auto version = [](std::size_t pad) {
        return encode_page_call(to_json_text(
            Json{{"cmd", "plugin:app|version"}, {"args", {{"pad", std::string(pad, 'x')}}}}));
    };
    // A long call read whole holds half of what may be in flight while it waits for the worker:
    // a call in pieces of more than the other half is refused at its first piece.
    const auto whole_call = [&] {
        return shell.backend().send_page_call(
            "main", kRemote,
            to_json_text(
                Json{{"cmd", "plugin:app|version"},
                     {"args", {{"pad", std::string(kMaxPageCallTextInFlight / 2, 'x')}}}}));
    };
    auto whole = whole_call();
    Pieces big{version(kMaxPageCallTextInFlight * 3 / 4), {}};
    big.send(shell.backend(), 1, 0, kPageCallPiece);
    ASSERT_TRUE(*big.answers[0]);
    EXPECT_EQ(Json::parse(**big.answers[0])["error"],
              "too many long calls at once (at most " + std::to_string(kMaxPageCallTextInFlight) +
                  " bytes of call text in flight): send it again once the calls before it are "
                  "answered");
    ASSERT_TRUE(*settled(shell, whole));

    // Unfinished, given up by the next call: that one fits.
    Pieces first{version(kMaxPageCallTextInFlight / 2), {}};
    first.send(shell.backend(), 2, 0, kPageCallPiece);
    Pieces second{version(kMaxPageCallTextInFlight * 3 / 4), {}};
    second.send(shell.backend(), 3, 0, second.text.size());
    auto answer = settled(shell, second.answers.back());
    ASSERT_TRUE(*answer);
    EXPECT_EQ(Json::parse(**answer), (Json{{"ok", true}, {"value", "1.1.0"}}));

    // Unfinished, given up with its page: a long call read whole fits beside what is left,
    // and the rest of it is refused.
    Pieces gone{version(kMaxPageCallTextInFlight * 3 / 4), {}};
    gone.send(shell.backend(), 4, 0, kPageCallPiece);
    shell.backend().replace_page("main");
    whole = whole_call();
    EXPECT_FALSE(*whole) << "read on the worker, not refused";
    gone.send(shell.backend(), 4, kPageCallPiece, 2 * kPageCallPiece);
    ASSERT_TRUE(*gone.answers.back());
    EXPECT_EQ(Json::parse(**gone.answers.back())["error"],
              "malformed request: a piece of a call that is not under way");
    answer = settled(shell, whole);
    ASSERT_TRUE(*answer);
    EXPECT_EQ(Json::parse(**answer), (Json{{"ok", true}, {"value", "1.1.0"}}));
}

// A short call with a long answer (an image's pixels): the answer is written on the worker and
// reaches the page from the UI thread, intact.
TEST(PageCaller, LongAnswersAreWrittenOffTheUiThread) {
    Shell shell = start_shell();
    std::vector<int> rgba(256 * 256 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<int>(i % 251);
    Json rid = shell.value("plugin:image|new", {{"rgba", rgba}, {"width", 256}, {"height", 256}});
    ASSERT_TRUE(rid.is_number_unsigned());
    auto answer = shell.backend().send_page_call(
        "main", kRemote,
        to_json_text(Json{{"cmd", "plugin:image|rgba"}, {"args", {{"rid", rid}}}}));
    EXPECT_FALSE(*answer) << "written on the UI thread";
    while (!*answer && shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    ASSERT_TRUE(*answer);
    EXPECT_EQ(Json::parse(**answer), (Json{{"ok", true}, {"value", rgba}}));
    // A short answer is still given at once.
    EXPECT_TRUE(shell.backend().page_call(
        "main", kRemote,
        to_json_text(Json{{"cmd", "plugin:image|size"}, {"args", {{"rid", rid}}}})));
}

TEST(LargerThan, CountsValuesAndLongStrings) {
    struct Case {
        Json value;
        std::size_t limit;
        bool larger;
    };
    const std::vector<Case> cases = {
        {Json(1), 0, true},
        {Json(1), 1, false},
        {Json::array({1, 2, 3}), 3, true},  // the array and its three values
        {Json::array({1, 2, 3}), 4, false},
        {Json{{"a", Json::array({1, Json{{"b", 2}}})}}, 4, true},
        {Json{{"a", Json::array({1, Json{{"b", 2}}})}}, 5, false},
        {Json(std::string(160, 'x')), 10, true},
        {Json(std::string(159, 'x')), 10, false},
        {Json(std::vector<int>(1'000'000, 7)), kInlinePageAnswerValues, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(larger_than(c.value, c.limit), c.larger) << c.value.dump().substr(0, 80);
}

// A long call of a document that has gone (the web view committed another one meanwhile) is
// not carried out for the next document.
TEST(PageCaller, LongCallsOfAGonePageAreDropped) {
    Shell shell = start_shell();
    const std::string text = to_json_text(Json{
        {"cmd", "plugin:event|listen"},
        {"args",
         {{"event", "x"}, {"handler", 1}, {"pad", std::string(kInlinePageCallText * 2, ' ')}}}});
    auto answer = shell.backend().send_page_call("main", kRemote, text);
    shell.backend().replace_page("main");
    // The reader still hands the call back; nothing is left to carry it out for.
    ASSERT_TRUE(shell.backend().wait_posted(std::chrono::seconds(30)));
    EXPECT_FALSE(*answer);
    (void)shell.app->emit("x", nullptr);
    EXPECT_TRUE(shell.backend().log_of({"eval"}).empty()) << "no listener was registered";
}

// Payloads reach the page as JSON text it reads with JSON.parse: a "__proto__" key stays a key
// and no payload text can end the string it travels in.
TEST(Delivery, PayloadsTravelAsJsonTextInAStringLiteral) {
    Shell shell = start_shell();
    shell.value("plugin:event|listen", {{"event", "p"}, {"handler", 5}});
    const std::vector<Json> payloads = {
        Json::parse(R"({"__proto__":{"polluted":true},"constructor":{"prototype":1}})"),
        Json("\")});alert(1);//"),
        Json("</script>\u2028\u2029"),
        Json::array({nullptr, 1.5, "x"}),
    };
    for (const Json& payload : payloads) {
        shell.backend().clear_log();
        EXPECT_EQ(shell.value("plugin:event|emit", {{"event", "p"}, {"payload", payload}}),
                  nullptr);
        const auto evals = shell.backend().log_of({"eval"});
        ASSERT_EQ(evals.size(), 1u);
        auto delivery = delivery_of(evals[0]);
        ASSERT_TRUE(delivery) << evals[0];
        EXPECT_EQ(delivery->payload, payload) << evals[0];
        EXPECT_EQ(delivery->event, "p");
        EXPECT_TRUE(evals[0].ends_with("\")")) << "the payload is a string argument: " << evals[0];
    }
    // Text that is not Unicode never becomes an event.
    shell.backend().clear_log();
    for (const std::string bad : {"\xff", "\\udbff"}) {
        Json answer = shell.call_raw(
            R"({"cmd":"plugin:event|emit","args":{"event":"p","payload":")" + bad + "\"}}");
        EXPECT_EQ(answer["ok"], false);
        EXPECT_TRUE(answer.value("error", "").starts_with("malformed request: not valid Unicode:"))
            << answer.dump();
    }
    EXPECT_TRUE(shell.backend().log_of({"eval"}).empty());
}

}  // namespace
}  // namespace corvala::cmdtest
