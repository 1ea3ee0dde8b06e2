// The permission table: what each permission of the shell and its services opens.
#include <algorithm>
#include <initializer_list>

#include "shell/capability/capability.h"

namespace corvala::capability {
namespace {

// Full command names are "plugin:" + the service's short name + "|" + the command name.
Permission make_permission(std::string identifier, std::string_view service_short,
                           std::initializer_list<std::string_view> names) {
    // For "window" and "maximize" the loop below builds "plugin:window|maximize". The short name
    // leaves out the "core:" that the permission identifier carries.
    Permission permission{std::move(identifier), {}};
    permission.commands.reserve(names.size());
    for (std::string_view name : names) {
        std::string command = "plugin:";
        command.append(service_short).append("|").append(name);
        permission.commands.push_back(std::move(command));
    }
    return permission;
}

// Builds the rows behind permission_table(). Identifiers must be unique, since find_permission
// stops at the first match, and the core defaults must stay in front, as the header promises. A
// command is matched by its exact full name when a page calls it, so a misspelt name here opens
// nothing for the intended call.
std::vector<Permission> build_table() {
    std::vector<Permission> table;
    // "shell_version" must stay in step with kShellVersionCommand, which spells out the full name
    // "plugin:app|shell_version".
    table.push_back(
        make_permission("core:app:default", "app",
                        {"version", "name", "identifier", "bundle_type", "register_listener",
                         "remove_listener", "supports_multiple_windows", "shell_version"}));
    table.push_back(
        make_permission("core:event:default", "event", {"listen", "unlisten", "emit", "emit_to"}));
    table.push_back(make_permission("core:image:default", "image",
                                    {"new", "from_bytes", "from_path", "rgba", "size"}));
    // Names such as "new" and "set_icon" recur in other rows; the service prefix keeps
    // "plugin:menu|new" apart from "plugin:tray|new".
    table.push_back(make_permission("core:menu:default", "menu",
                                    {"new",
                                     "append",
                                     "prepend",
                                     "insert",
                                     "remove",
                                     "remove_at",
                                     "items",
                                     "get",
                                     "popup",
                                     "create_default",
                                     "set_as_app_menu",
                                     "set_as_window_menu",
                                     "text",
                                     "set_text",
                                     "is_enabled",
                                     "set_enabled",
                                     "set_accelerator",
                                     "set_as_windows_menu_for_nsapp",
                                     "set_as_help_menu_for_nsapp",
                                     "is_checked",
                                     "set_checked",
                                     "set_icon"}));
    table.push_back(make_permission("core:path:default", "path",
                                    {"resolve_directory", "resolve", "normalize", "join", "dirname",
                                     "extname", "basename", "is_absolute"}));
    table.push_back(make_permission("core:resources:default", "resources", {"close"}));
    table.push_back(
        make_permission("core:tray:default", "tray",
                        {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                         "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                         "set_icon_with_as_template", "set_show_menu_on_left_click"}));
    table.push_back(make_permission(
        "core:webview:default", "webview",
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
    // Commands such as maximize and set_title are absent here and have rows of their own below, so
    // neither this permission nor "core:default" opens them; a capability has to name each one.
    table.push_back(make_permission("core:window:default", "window",
                                    {"get_all_windows",    "scale_factor",
                                     "inner_position",     "outer_position",
                                     "inner_size",         "outer_size",
                                     "is_fullscreen",      "is_minimized",
                                     "is_maximized",       "is_focused",
                                     "is_decorated",       "is_resizable",
                                     "is_maximizable",     "is_minimizable",
                                     "is_closable",        "is_visible",
                                     "is_enabled",         "title",
                                     "current_monitor",    "primary_monitor",
                                     "monitor_from_point", "available_monitors",
                                     "cursor_position",    "theme",
                                     "is_always_on_top",   "activity_name",
                                     "scene_identifier",   "internal_toggle_maximize"}));
    table.push_back(make_permission("core:window:allow-maximize", "window", {"maximize"}));
    table.push_back(make_permission("core:window:allow-minimize", "window", {"minimize"}));
    table.push_back(make_permission("core:window:allow-unmaximize", "window", {"unmaximize"}));
    table.push_back(make_permission("core:window:allow-set-focus", "window", {"set_focus"}));
    table.push_back(
        make_permission("core:window:allow-set-fullscreen", "window", {"set_fullscreen"}));
    table.push_back(make_permission("core:window:allow-set-title", "window", {"set_title"}));
    table.push_back(
        make_permission("core:window:allow-start-dragging", "window", {"start_dragging"}));
    table.push_back(
        make_permission("autostart:default", "autostart", {"enable", "disable", "is_enabled"}));
    // Reading and writing are separate grants, and there is no "clipboard-manager:default" row, so
    // commands_of reports that identifier as an error.
    table.push_back(
        make_permission("clipboard-manager:allow-read-text", "clipboard-manager", {"read_text"}));
    table.push_back(
        make_permission("clipboard-manager:allow-write-text", "clipboard-manager", {"write_text"}));
    // "message" also serves the ask and confirm dialogs.
    table.push_back(make_permission("dialog:default", "dialog", {"message", "open", "save"}));
    table.push_back(
        make_permission("notification:default", "notification",
                        {"is_permission_granted", "request_permission", "notify",
                         "register_action_types", "register_listener", "cancel", "get_pending",
                         "remove_active", "get_active", "check_permissions", "show", "batch",
                         "list_channels", "delete_channel", "create_channel", "permission_state"}));
    // This row opens the commands only. Which URLs are acceptable is a separate question, answered
    // by check_opener_url from the "opener" scope; with no such scope it refuses every URL.
    table.push_back(
        make_permission("opener:default", "opener", {"open_url", "reveal_item_in_dir"}));
    return table;
}

// Exact, case-sensitive search through the table; null when nothing matches. The pointer stays
// valid because the table is const and never resized once built.
const Permission* find_permission(std::string_view identifier) {
    const auto& table = permission_table();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Permission& p) { return p.identifier == identifier; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<Permission>& permission_table() {
    // Built on the first call and kept until the program ends, so references and pointers into it
    // may be held. Initialisation of a local static is thread-safe.
    static const std::vector<Permission> table = build_table();
    return table;
}

const std::vector<PermissionSet>& permission_sets() {
    // Members have to be identifiers from the permission table. A set named inside another set
    // would not be expanded, because commands_of looks members up in the table alone.
    static const std::vector<PermissionSet> sets = {
        {"core:default",
         {"core:app:default", "core:event:default", "core:image:default", "core:menu:default",
          "core:path:default", "core:resources:default", "core:tray:default",
          "core:webview:default", "core:window:default"}},
    };
    return sets;
}

// Single permissions are tried before sets. "core:window:allow-maximize" gives one command, while
// "core:default" gives the eight of core:app:default, then the four of core:event:default, and so
// on in member order. The caller gets its own copy of the names.
Result<std::vector<std::string>> commands_of(std::string_view permission) {
    if (const Permission* single = find_permission(permission)) return single->commands;
    for (const PermissionSet& set : permission_sets()) {
        if (set.identifier != permission) continue;
        std::vector<std::string> commands;
        for (const std::string& member : set.members) {
            const Permission* p = find_permission(member);
            // One unknown member fails the whole set, so a mistake in the set shows as an error
            // instead of a shorter list of commands.
            if (!p)
                return make_error("permission set " + set.identifier +
                                  " names unknown permission " + member);
            // Nothing removes duplicates: a command opened by two members of a set would be listed
            // twice.
            commands.insert(commands.end(), p->commands.begin(), p->commands.end());
        }
        return commands;
    }
    // Reached for an empty identifier too, as neither the table nor the sets hold one.
    return make_error("unknown permission " + std::string(permission));
}

// The result is a view into the argument and is valid only as long as that text is.
std::string_view service_of(std::string_view permission) {
    // The last colon is the one that counts, because core services contain one themselves: in
    // "core:window:allow-maximize" it is at index 11, leaving "core:window", where the first colon
    // would leave just "core". Without a colon the whole text is returned.
    std::size_t colon = permission.rfind(':');
    return colon == std::string_view::npos ? permission : permission.substr(0, colon);
}

}  // namespace corvala::capability
