// The listener registry: ids that name one listener, removal by id, and a dispatch that the
// listeners it calls may change; and the application object's listeners on it.
#include "shell/listeners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace corvala {
namespace {

using Callback = std::function<void()>;

TEST(Listeners, IdsAreUniqueWithinAndAcrossRegistriesSharingACounter) {
    ListenerIds ids;
    Listeners<int> first(ids);
    Listeners<std::string> second(ids);
    Listeners<int> own;
    std::set<ListenerId> shared;
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(shared.insert(first.add(i)).second);
        EXPECT_TRUE(shared.insert(second.add(std::to_string(i))).second);
    }
    EXPECT_EQ(shared.size(), 100u);
    EXPECT_EQ(shared.count(0), 0u);  // 0 names no listener
    // A removed id is not handed out again.
    ASSERT_TRUE(first.remove(*shared.rbegin()) || second.remove(*shared.rbegin()));
    EXPECT_GT(first.add(0), *shared.rbegin());
    // A registry with a counter of its own counts from 1 and never repeats either.
    std::set<ListenerId> separate;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(separate.insert(own.add(i)).second);
    EXPECT_EQ(*separate.begin(), 1u);
}

TEST(Listeners, RemovalTakesExactlyTheListenerOfItsId) {
    Listeners<std::string> listeners;
    const ListenerId a = listeners.add("a");
    const ListenerId b = listeners.add("b");
    const ListenerId c = listeners.add("c");
    EXPECT_TRUE(listeners.remove(b));
    EXPECT_FALSE(listeners.remove(b));  // already gone
    std::vector<std::pair<ListenerId, std::string>> heard;
    listeners.dispatch([&](ListenerId id, const std::string& s) { heard.emplace_back(id, s); });
    EXPECT_EQ(heard, (std::vector<std::pair<ListenerId, std::string>>{{a, "a"}, {c, "c"}}));
}

TEST(Listeners, RemovingAnUnknownIdChangesNothing) {
    ListenerIds ids;
    Listeners<int> mine(ids);
    Listeners<int> other(ids);
    const ListenerId kept = mine.add(1);
    const ListenerId elsewhere = other.add(2);
    for (ListenerId unknown : {ListenerId{0}, elsewhere, ListenerId{12345}})
        EXPECT_FALSE(mine.remove(unknown)) << unknown;
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_EQ(other.size(), 1u);
    int calls = 0;
    mine.dispatch([&](ListenerId id, int value) {
        EXPECT_EQ(id, kept);
        EXPECT_EQ(value, 1);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

TEST(Listeners, RemoveIfSeesIdAndRecord) {
    Listeners<std::string> listeners;
    const ListenerId a = listeners.add("main");
    (void)listeners.add("other");
    const ListenerId c = listeners.add("main");
    listeners.remove_if(
        [&](ListenerId id, const std::string& s) { return s == "main" && id != c; });
    std::vector<ListenerId> left;
    listeners.dispatch([&](ListenerId id, const std::string&) { left.push_back(id); });
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0], a);
    EXPECT_EQ(left[1], c);
}

// Each case: while listener `at` runs it removes the listeners `removed` (itself among them,
// perhaps); every listener registered at the start that was not removed before its turn
// hears the event, exactly once.
TEST(Listeners, RemovalDuringDispatchTakesEffectAtOnce) {
    struct Case {
        int at;
        std::vector<int> removed;
        std::vector<int> heard;
    };
    const Case cases[] = {
        {0, {1}, {0, 2, 3}},        // a later one: not called
        {2, {0, 1}, {0, 1, 2, 3}},  // earlier ones: already called
        {1, {1}, {0, 1, 2, 3}},     // itself: its own call finishes
        {1, {1, 2, 3}, {0, 1}},     // itself and all after it
        {3, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Listeners<Callback> listeners;
        std::vector<ListenerId> ids;
        std::vector<int> heard;
        for (int i = 0; i < 4; ++i) {
            ids.push_back(listeners.add([&, i] {
                heard.push_back(i);
                if (i != c.at) return;
                for (int r : c.removed)
                    (void)listeners.remove(ids[r]);
            }));
        }
        listeners.dispatch([](ListenerId, const Callback& f) { f(); });
        EXPECT_EQ(heard, c.heard) << "at " << c.at;
        // The removals stay: the next dispatch hears only who is left.
        heard.clear();
        listeners.dispatch([](ListenerId, const Callback& f) { f(); });
        std::vector<int> left;
        for (int i = 0; i < 4; ++i)
            if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end())
                left.push_back(i);
        EXPECT_EQ(heard, left) << "at " << c.at;
    }
}

TEST(Listeners, AListenerAddedDuringDispatchHearsTheNextEvent) {
    Listeners<Callback> listeners;
    std::vector<std::string> heard;
    bool added = false;
    (void)listeners.add([&] {
        heard.push_back("first");
        if (added) return;
        added = true;
        // Enough to move the registry's storage while it is being walked.
        for (int i = 0; i < 64; ++i)
            (void)listeners.add([&] { heard.push_back("late"); });
    });
    listeners.dispatch([](ListenerId, const Callback& f) { f(); });
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
    heard.clear();
    listeners.dispatch([](ListenerId, const Callback& f) { f(); });
    EXPECT_EQ(heard.size(), 65u);
    EXPECT_EQ(heard.front(), "first");
}

}  // namespace
}  // namespace corvala

namespace corvala::cmdtest {
namespace {

// Every id the application object hands out for a listener names that listener only: unlisten
// with it silences exactly that one, whichever kind it is, and leaves the others heard.
TEST(AppListeners, EveryReturnedIdUnlistensItsListener) {
    Shell shell = start_shell();
    App& app = *shell.app;
    struct Kind {
        const char* name;
        std::function<ListenerId(int& heard)> listen;
        std::function<void()> fire;
    };
    const Kind kinds[] = {
        {"native event",
         [&](int& heard) { return app.listen_any("e", [&heard](const Event&) { ++heard; }); },
         [&] { (void)app.emit("e", nullptr); }},
        {"menu event",
         [&](int& heard) {
             return app.on_menu_event([&heard](App&, const std::string&) { ++heard; });
         },
         [&] { app.on_menu_event("m0"); }},
        {"window event",
         [&](int& heard) {
             return app.get_webview_window("main")->on_window_event(
                 [&heard](const WindowEvent&) { ++heard; });
         },
         [&] { app.on_window_event("main", WindowEvent{}); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        int kept = 0;
        int dropped = 0;
        const ListenerId keep = kind.listen(kept);
        const ListenerId drop = kind.listen(dropped);
        EXPECT_NE(keep, drop);
        kind.fire();
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(dropped, 1);
        app.unlisten(drop);
        app.unlisten(drop);           // twice: harmless
        app.unlisten(ListenerId{0});  // never handed out
        kind.fire();
        EXPECT_EQ(kept, 2);
        EXPECT_EQ(dropped, 1);
    }
}

// A page listener's id (from "plugin:event|listen") works with unlisten as well, and no native
// listener shares it.
TEST(AppListeners, APageListenersIdUnlistensItToo) {
    Shell shell = start_shell();
    App& app = *shell.app;
    int native = 0;
    const ListenerId native_id = app.listen_any("e", [&](const Event&) { ++native; });
    const auto page_id =
        shell.value("plugin:event|listen", {{"event", "e"}, {"handler", 5}}).get<ListenerId>();
    EXPECT_NE(page_id, native_id);
    const auto deliveries = [&] {
        std::size_t n = 0;
        for (const std::string& line : shell.backend().log_of({"eval"}))
            if (auto d = delivery_of(line); d && d->event == "e") ++n;
        shell.backend().clear_log();
        return n;
    };
    shell.backend().clear_log();
    (void)app.emit("e", nullptr);
    EXPECT_EQ(deliveries(), 1u);
    app.unlisten(page_id);
    (void)app.emit("e", nullptr);
    EXPECT_EQ(deliveries(), 0u);
    EXPECT_EQ(native, 2);  // the native one stayed
}

// The event commands' errors as a page reads them: names of 1 to 256 bytes of letters,
// digits and -/:_, the other arguments of their types.
TEST(EventCommands, ErrorsNameTheArgumentAndTheRule) {
    Shell shell = start_shell();
    const std::string rule =
        "event names are 1 to 256 bytes of letters, digits, '-', '/', ':' and '_'";
    const std::string longest(256, 'e');
    const struct Case {
        const char* command;
        Json args;
        std::string error;  // empty: accepted
    } cases[] = {
        {"plugin:event|listen", {{"event", longest}, {"handler", 1}}, ""},
        {"plugin:event|listen", {{"event", "a-b/c:d_9"}, {"handler", 1}}, ""},
        {"plugin:event|listen",
         {{"event", longest + "e"}, {"handler", 1}},
         "invalid args `event` for command `plugin:event|listen`: " + rule},
        {"plugin:event|listen",
         {{"event", ""}, {"handler", 1}},
         "invalid args `event` for command `plugin:event|listen`: " + rule},
        {"plugin:event|listen",
         {{"event", "a b"}, {"handler", 1}},
         "invalid args `event` for command `plugin:event|listen`: " + rule},
        {"plugin:event|listen", {{"event", "e"}}, "invalid args `handler`"},
        {"plugin:event|unlisten", {{"event", "e"}}, "invalid args `eventId`"},
        {"plugin:event|unlisten", {{"event", "e"}, {"eventId", 999999}}, ""},
        {"plugin:event|emit",
         {{"event", "é"}},
         "invalid args `event` for command `plugin:event|emit`: " + rule},
        {"plugin:event|emit", {{"event", "e"}}, ""},
        {"plugin:event|emit_to",
         {{"event", "e"}},
         "invalid args `target` for command `plugin:event|emit_to`: expected a window label"},
        {"plugin:event|emit_to", {{"event", "e"}, {"target", {{"label", "main"}}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const Json answer = shell.call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        } else {
            ASSERT_EQ(answer.value("ok", true), false) << answer.dump();
            EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer["error"];
        }
    }
}

}  // namespace
}  // namespace corvala::cmdtest
