// The application's identity commands, and the rule that only granted commands exist.
#include "harness.h"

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

}  // namespace
}  // namespace corvala::cmdtest
