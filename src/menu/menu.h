// The application menu: the action bound to each item, the table from item identifier to
// action, building the native menu, and dispatching activated items.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "menu/zoom.h"
#include "shell/app.h"
#include "shell/guarded.h"
#include "shell/menu_handles.h"
#include "shell/result.h"

namespace corvala {

namespace menu_action {
struct Navigate {
    std::string path;  // a path of the remote application, beginning with "/"
    bool operator==(const Navigate&) const = default;
};
struct OpenExternal {
    std::string url;  // an absolute HTTPS URL
    bool operator==(const OpenExternal&) const = default;
};
struct SwitchLanguage {
    std::string code;  // a locale code
    bool operator==(const SwitchLanguage&) const = default;
};
struct ToggleFullscreen {
    bool operator==(const ToggleFullscreen&) const = default;
};
struct Reload {
    bool operator==(const Reload&) const = default;
};
struct Zoom {
    ZoomStep step;
    bool operator==(const Zoom&) const = default;
};
struct ToggleAlwaysOnTop {
    bool operator==(const ToggleAlwaysOnTop&) const = default;
};
struct ToggleRecording {
    bool operator==(const ToggleRecording&) const = default;
};
struct SignOut {
    bool operator==(const SignOut&) const = default;
};
}  // namespace menu_action

// The action of one application-menu item; the variant index is the action's tag.
using MenuAction =
    std::variant<menu_action::Navigate, menu_action::OpenExternal, menu_action::SwitchLanguage,
                 menu_action::ToggleFullscreen, menu_action::Reload, menu_action::Zoom,
                 menu_action::ToggleAlwaysOnTop, menu_action::ToggleRecording,
                 menu_action::SignOut>;

// Item identifier -> action, registered once as managed state and only read afterwards.
struct MenuActions : Guarded<std::map<std::string, MenuAction>> {
    using Guarded::Guarded;
};

// The table while the menu is built: the map and the next item number.
struct MenuTable {
    std::map<std::string, MenuAction> actions;
    std::uint64_t next_id = 0;
};

// Builds the application menu, installs it as the main window's menu bar when that window
// exists, registers MenuActions and attaches handle_menu_event. Any platform error ends the
// build, discards everything made so far and is returned unchanged.
Status build_app_menu(App& app);

// Appends one action item to `submenu`: the identifier "m<next_id>" is formed and entered in
// the table first, then the item is made. Returns the submenu.
Result<MenuHandle> add_action_item(MenuHandle submenu, App& app, MenuTable& table,
                                   MenuHandles& nodes, std::string_view label, MenuAction action,
                                   std::optional<std::string> accelerator = std::nullopt);

// The application-wide menu-event listener: performs the action bound to `item_id`, if any.
void handle_menu_event(App& app, const std::string& item_id);

// The always-on-top state most recently requested through the menu (false at start).
bool always_on_top_requested();

}  // namespace corvala
