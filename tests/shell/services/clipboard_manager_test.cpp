// The clipboard commands as a page calls them, on the headless backend: a read is answered
// when the backend has the clipboard's text, once, and only to the page that asked.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "harness.h"
#include "shell/json_text.h"
#include "shell/services/services.h"

namespace corvala::test {
namespace {

const std::string kRemote = "https://corvala.app";
// Raw literal, so the quotes inside need no escaping; every read in these tests sends this same
// text.
const std::string kRead = R"({"cmd":"plugin:clipboard-manager|read_text","args":{}})";

// Builds the call through the JSON serializer rather than by splicing strings, so quotes or
// non-ASCII characters in `text` still give a valid call.
std::string write_call(const std::string& text) {
    return to_json_text(
        Json{{"cmd", "plugin:clipboard-manager|write_text"}, {"args", {{"text", text}}}});
}

// The plugin has to be on the builder before `build_headless` takes it. A failed build is returned
// without being run, which is why each test asserts `h.app` before touching the backend.
HeadlessApp started() {
    Builder builder;
    builder.plugin(services::clipboard());
    HeadlessApp built = build_headless(builder, test_context());
    if (built.app) run_headless(built);
    return built;
}

// An unanswered call gives a null Json, which equals none of the expected `{"ok": ...}` objects,
// so a missing reply shows up as a failed comparison instead of a dereference of an empty
// optional.
Json answer_of(const std::shared_ptr<const std::optional<std::string>>& slot) {
    return *slot ? Json::parse(**slot) : Json();
}

TEST(ClipboardRead, AnsweredWithTheTextOrTheErrorOfTheBackend) {
    HeadlessApp h = started();
    ASSERT_TRUE(h.app);
    // Nothing has been written yet: an empty clipboard reads as a successful empty string, not as
    // null or an error.
    EXPECT_EQ(answer_of(h.backend().send_page_call("main", kRemote, kRead)),
              (Json{{"ok", true}, {"value", ""}}));
    EXPECT_EQ(answer_of(h.backend().send_page_call("main", kRemote, write_call("h\u00e9llo"))),
              (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answer_of(h.backend().send_page_call("main", kRemote, kRead)),
              (Json{{"ok", true}, {"value", "h\u00e9llo"}}));

    // Up to here replies were in their slots as soon as `send_page_call` returned; from now on a
    // read stays open until `finish_async` is called with its request number.
    h.backend().defer_clipboard_reads();
    auto waiting = h.backend().send_page_call("main", kRemote, kRead);
    EXPECT_FALSE(*waiting) << "the read waits for the clipboard's owner";
    ASSERT_EQ(h.backend().async_requests().size(), 1u);
    const std::uint64_t request = h.backend().async_requests().back();
    // Other calls go on meanwhile.
    EXPECT_EQ(answer_of(h.backend().send_page_call("main", kRemote, write_call("x"))),
              (Json{{"ok", true}, {"value", nullptr}}));
    h.backend().finish_async(request, make_error("the clipboard's owner did not answer"));
    EXPECT_EQ(answer_of(waiting),
              (Json{{"ok", false}, {"error", "the clipboard's owner did not answer"}}));
    // A late second answer changes nothing.
    h.backend().finish_async(request, Json("late"));
    EXPECT_EQ(answer_of(waiting),
              (Json{{"ok", false}, {"error", "the clipboard's owner did not answer"}}));
}

TEST(ClipboardRead, APageThatGoesFirstTakesItsReadWithIt) {
    HeadlessApp h = started();
    ASSERT_TRUE(h.app);
    h.backend().defer_clipboard_reads();
    auto old_page = h.backend().send_page_call("main", kRemote, kRead);
    ASSERT_EQ(h.backend().async_requests().size(), 1u);
    const std::uint64_t old_request = h.backend().async_requests().back();
    // Replacing the page settles the pending read by itself: the slot holds the cancellation
    // before any `finish_async`.
    h.backend().replace_page("main");
    EXPECT_EQ(answer_of(old_page),
              (Json{{"ok", false}, {"error", "cancelled: the page that asked is gone"}}));

    auto new_page = h.backend().send_page_call("main", kRemote, kRead);
    // One, not two: the new read is listed and the cancelled one has gone.
    ASSERT_EQ(h.backend().async_requests().size(), 1u) << "the old read is no longer waited for";
    const std::uint64_t new_request = h.backend().async_requests().back();
    // Were the number reused, finishing the old request below would answer the new page's read.
    EXPECT_NE(new_request, old_request);
    // The owner's late answer to the old page's read reaches no page.
    h.backend().finish_async(old_request, Json("for the old page"));
    EXPECT_FALSE(*new_page);
    EXPECT_EQ(answer_of(old_page),
              (Json{{"ok", false}, {"error", "cancelled: the page that asked is gone"}}));
    h.backend().finish_async(new_request, Json("for the new page"));
    EXPECT_EQ(answer_of(new_page), (Json{{"ok", true}, {"value", "for the new page"}}));
}

}  // namespace
}  // namespace corvala::test
