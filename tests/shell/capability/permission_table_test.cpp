/*
 * Pins the table that turns permission names into command names, so that a change in what pages
 * may call shows up as a failing test. Contents are checked from several sides: exact rows, row
 * sizes, the combined core:default row, the total granted by the main capability, and a list of
 * commands that must appear in no row. Lookups go mostly through commands_or_fail, which reports
 * an unknown permission and carries on with an empty list. Adding or removing a command usually
 * means updating the row and the counts together.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/capability/capability.h"

namespace corvala::capability {
namespace {

using Commands = std::vector<std::string>;

// Uses EXPECT because a function that returns a value can't use ASSERT. The empty list returned on
// failure also makes the callers' comparisons with non-empty rows fail, beside the message that
// names the permission.
Commands commands_or_fail(std::string_view permission) {
    auto commands = commands_of(permission);
    EXPECT_TRUE(commands.ok()) << permission;
    return commands.ok() ? *commands : Commands{};
}

// Every command the record "main" grants, through all its permissions.
Commands granted_commands() {
    auto cap = main_capability();
    EXPECT_TRUE(cap.ok());
    Commands all;
    // Reading the permissions of a failed result must be avoided; the failure is already recorded
    // above.
    if (!cap.ok()) return all;
    for (const PermissionGrant& grant : cap->permissions) {
        Commands some = commands_or_fail(grant.identifier);
        // Duplicates are kept here, so that the caller can tell from the count whether two
        // permissions grant the same command.
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

TEST(PermissionTable, MainGrants125DistinctCommands) {
    Commands all = granted_commands();
    std::set<std::string> distinct(all.begin(), all.end());
    // The two counts work as a pair: if two permissions overlapped by one command, the list would
    // still hold 125 names but the set 124. A deliberate change to the main capability's commands
    // has to change both numbers.
    EXPECT_EQ(all.size(), 125u);
    EXPECT_EQ(distinct.size(), 125u);
}

TEST(PermissionTable, EveryCommandIsNamedPluginServiceBarName) {
    for (const Permission& permission : permission_table()) {
        for (const std::string& command : permission.commands) {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            ASSERT_EQ(command.rfind("plugin:", 0), 0u) << command;
            const std::size_t bar = command.find('|');
            // Must stop the test: with npos the first check below would hold, and npos + 1 wraps
            // to 0, so the second would hold too.
            ASSERT_NE(bar, std::string::npos) << command;
            // The prefix has 7 characters, so a bar at 7 would mean an empty service name, and a
            // bar at the very end an empty command. In "plugin:app|name" the bar is at 10 and the
            // size is 15, so 10 > 7 and 11 < 15.
            EXPECT_GT(bar, 7u) << command;
            EXPECT_LT(bar + 1, command.size()) << command;
        }
    }
}

struct Row {
    std::string permission;
    Commands commands;
};

TEST(PermissionTable, RowsAreExact) {
    // Vectors are compared, so order and repetition count as well as the names. The image, menu,
    // path and tray rows of core aren't spelled out here; the next test pins their sizes.
    const std::vector<Row> rows = {
        {"core:app:default",
         {"plugin:app|version", "plugin:app|name", "plugin:app|identifier",
          "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
          "plugin:app|supports_multiple_windows", "plugin:app|shell_version"}},
        {"core:event:default",
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
          "plugin:event|emit_to"}},
        {"core:resources:default", {"plugin:resources|close"}},
        {"core:webview:default",
         {"plugin:webview|get_all_webviews", "plugin:webview|webview_position",
          "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools"}},
        {"core:window:default",
         {"plugin:window|get_all_windows",    "plugin:window|scale_factor",
          "plugin:window|inner_position",     "plugin:window|outer_position",
          "plugin:window|inner_size",         "plugin:window|outer_size",
          "plugin:window|is_fullscreen",      "plugin:window|is_minimized",
          "plugin:window|is_maximized",       "plugin:window|is_focused",
          "plugin:window|is_decorated",       "plugin:window|is_resizable",
          "plugin:window|is_maximizable",     "plugin:window|is_minimizable",
          "plugin:window|is_closable",        "plugin:window|is_visible",
          "plugin:window|is_enabled",         "plugin:window|title",
          "plugin:window|current_monitor",    "plugin:window|primary_monitor",
          "plugin:window|monitor_from_point", "plugin:window|available_monitors",
          "plugin:window|cursor_position",    "plugin:window|theme",
          "plugin:window|is_always_on_top",   "plugin:window|activity_name",
          "plugin:window|scene_identifier",   "plugin:window|internal_toggle_maximize"}},
        {"core:window:allow-maximize", {"plugin:window|maximize"}},
        {"core:window:allow-start-dragging", {"plugin:window|start_dragging"}},
        {"autostart:default",
         {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}},
        {"clipboard-manager:allow-read-text", {"plugin:clipboard-manager|read_text"}},
        {"clipboard-manager:allow-write-text", {"plugin:clipboard-manager|write_text"}},
        {"dialog:default", {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"}},
        {"notification:default",
         {"plugin:notification|is_permission_granted", "plugin:notification|request_permission",
          "plugin:notification|notify", "plugin:notification|register_action_types",
          "plugin:notification|register_listener", "plugin:notification|cancel",
          "plugin:notification|get_pending", "plugin:notification|remove_active",
          "plugin:notification|get_active", "plugin:notification|check_permissions",
          "plugin:notification|show", "plugin:notification|batch",
          "plugin:notification|list_channels", "plugin:notification|delete_channel",
          "plugin:notification|create_channel", "plugin:notification|permission_state"}},
        {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(commands_or_fail(row.permission), row.commands);
}

TEST(PermissionTable, RowSizes) {
    const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"core:image:default", 5}, {"core:menu:default", 22},   {"core:path:default", 8},
        {"core:tray:default", 12}, {"core:window:default", 28},
    };
    for (const auto& [permission, size] : sizes)
        EXPECT_EQ(commands_or_fail(permission).size(), size) << permission;
    // Same-named commands of different services stay apart.
    Commands menu = commands_or_fail("core:menu:default");
    Commands tray = commands_or_fail("core:tray:default");
    // Both services have a set_icon command, and the service part of the name is what keeps a
    // grant for one from opening the other.
    EXPECT_NE(std::find(menu.begin(), menu.end(), "plugin:menu|set_icon"), menu.end());
    EXPECT_NE(std::find(tray.begin(), tray.end(), "plugin:tray|set_icon"), tray.end());
}

TEST(PermissionTable, CoreDefaultIsTheNineCoreRowsInOrder) {
    // The order of this list is part of the expectation, since the rows are joined in sequence and
    // compared as vectors.
    const std::vector<std::string> members = {
        "core:app:default",  "core:event:default",   "core:image:default",
        "core:menu:default", "core:path:default",    "core:resources:default",
        "core:tray:default", "core:webview:default", "core:window:default"};
    Commands expected;
    for (const std::string& member : members) {
        Commands some = commands_or_fail(member);
        expected.insert(expected.end(), some.begin(), some.end());
    }
    // The rows add up as 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92. Checking the sum by itself
    // shows whether a failure comes from a member row or from core:default.
    EXPECT_EQ(expected.size(), 92u);
    EXPECT_EQ(commands_or_fail("core:default"), expected);
}

TEST(PermissionTable, UnknownPermissionIsAnError) {
    // Names must match exactly. A service name such as core:window isn't a permission, a known
    // service with an unlisted permission is refused too, and letter case and a trailing blank
    // matter.
    for (std::string_view id :
         {"", "core", "core:window", "core:window:allow-set-position", "global-shortcut:default",
          "opener:allow-open-path", "Core:Default", "core:default "}) {
        auto commands = commands_of(id);
        // Stops before the error is read, since a successful result has none to describe.
        ASSERT_FALSE(commands.ok()) << id;
        EXPECT_NE(commands.error().description().find("unknown permission"), std::string::npos);
    }
}

TEST(PermissionTable, ClosedCommandsAreInNoPermission) {
    // Gathers the commands of the whole table, not just of what main grants, so a closed command
    // can't slip in through a permission that main doesn't use yet.
    std::set<std::string> open;
    for (const Permission& permission : permission_table())
        open.insert(permission.commands.begin(), permission.commands.end());
    // The last two names have no plugin prefix. They are the client's own commands, which resolve
    // takes as a separate argument, so they must stay out of the table as well.
    for (const char* closed : {"plugin:global-shortcut|register",
                               "plugin:global-shortcut|unregister_all",
                               "plugin:deep-link|get_current",
                               "plugin:deep-link|register",
                               "plugin:window-state|save_window_state",
                               "plugin:opener|open_path",
                               "plugin:clipboard-manager|read_image",
                               "plugin:clipboard-manager|write_html",
                               "plugin:clipboard-manager|clear",
                               "plugin:window|set_position",
                               "plugin:window|set_size",
                               "plugin:window|show",
                               "plugin:window|hide",
                               "plugin:window|close",
                               "plugin:window|set_always_on_top",
                               "plugin:window|create",
                               "plugin:webview|create_webview",
                               "plugin:webview|create_webview_window",
                               "set_export_progress",
                               "prevent_sleep"})
        EXPECT_EQ(open.count(closed), 0u) << closed;
}

TEST(PermissionTable, ServiceOf) {
    EXPECT_EQ(service_of("opener:default"), "opener");
    // The cut is made at the last colon, not the first: "core:window:allow-maximize" keeps
    // "core:window", where a cut at the first colon would leave just "core".
    EXPECT_EQ(service_of("core:window:allow-maximize"), "core:window");
    EXPECT_EQ(service_of("clipboard-manager:allow-read-text"), "clipboard-manager");
    // Without a colon the whole name comes back, rather than an empty string.
    EXPECT_EQ(service_of("plain"), "plain");
}

}  // namespace
}  // namespace corvala::capability
