// The application's identity commands, and the rule that only granted commands exist.
#include "shell_harness.h"

namespace corvala::cmdtest {
namespace {

TEST(AppCommands, AnswerTheApplicationsIdentity) {
    Shell shell = start_shell();
    const std::pair<std::string, Json> cases[] = {
        {"plugin:app|version", "1.1.0"},
        {"plugin:app|name", "Corvala"},
        {"plugin:app|identifier", "app.corvala.desktop"},
        {"plugin:app|shell_version", "1.1.0"},
        {"plugin:app|bundle_type", "deb"},
        {"plugin:app|supports_multiple_windows", false},
        {"plugin:app|register_listener", nullptr},
        {"plugin:app|remove_listener", nullptr},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shell.call(command, {{"event", "back-button"}}),
                  (Json{{"ok", true}, {"value", expected}}));
    }
}

TEST(AppCommands, ThePageFromAnotherOriginIsRefusedBeforeAnyCommandRuns) {
    Shell shell = start_shell();
    for (const std::string origin : {"http://corvala.app", "https://evil.corvala.app"}) {
        SCOPED_TRACE(origin);
        Json answer = shell.call("plugin:window|maximize", Json::object(), "main", origin);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_FALSE(shell.backend().window("main")->maximized);
    }
    EXPECT_TRUE(shell.backend().log_of({"maximize"}).empty());
}

// With every call admitted, the window commands no page is granted are still absent: the
// refusal does not rest on the capability alone.
TEST(AppCommands, ClosedWindowCommandsAreNotRegistered) {
    Shell shell = start_shell([](Context& context) {
        context.permissions.check_call = [](std::string_view, std::string_view, std::string_view) {
            return Status{};
        };
    });
    for (const std::string name :
         {"set_position", "set_size", "show", "hide", "close", "destroy", "set_always_on_top",
          "create", "set_decorations", "set_resizable", "set_min_size", "unminimize"}) {
        const std::string command = "plugin:window|" + name;
        SCOPED_TRACE(command);
        EXPECT_EQ(shell.error(command, {{"label", "main"}, {"value", true}}),
                  "command " + command + " not found");
    }
    EXPECT_EQ(shell.error("plugin:webview|create_webview_window", {{"label", "x"}}),
              "command plugin:webview|create_webview_window not found");
    EXPECT_TRUE(shell.backend().has_window("main"));
    EXPECT_TRUE(shell.backend()
                    .log_of({"close", "hide", "set_outer_position", "set_inner_size",
                             "set_always_on_top", "create_window"})
                    .empty());
}

// Commands copy or serialise what a page sends (event payloads, menu and tray options); a
// request nested deeper than any page API needs is refused before it reaches them, while
// ordinary nesting still goes through.
TEST(AppCommands, RequestsNestedTooDeeplyAreRefusedAndTheClientGoesOn) {
    Shell shell = start_shell();
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string deep = nested(1'000'000);
    const std::string bodies[] = {
        R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + deep + "}}",
        R"({"cmd":"plugin:event|emit_to","args":{"target":"main","event":"x","payload":)" + deep +
            "}}",
        R"({"cmd":"plugin:menu|new","args":{"kind":"Menu","options":{"x":)" + deep + "}}}",
        R"({"cmd":"plugin:tray|new","args":{"options":{"x":)" + deep + "}}}",
        // An escaped quote does not end a string, an escaped backslash does not escape.
        R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":["\"",)" + deep + "]}}",
        R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":["\\",)" + deep + "]}}",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 60));
        Json answer = shell.call_raw(body);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer.value("error", "").find("nested too deeply"), std::string::npos)
            << answer.dump();
    }
    // Brackets inside strings are text, not nesting.
    const std::string ordinary =
        R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":{"a":)" + nested(64) +
        R"(,"s":"\"]]{{)" + std::string(1000, '[') + R"("}}})";
    EXPECT_EQ(shell.call_raw(ordinary), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(shell.value("plugin:app|name"), "Corvala");
}

}  // namespace
}  // namespace corvala::cmdtest
