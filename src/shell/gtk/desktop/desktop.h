// Desktop services of the GTK backend: the session-bus peers (tray item and its menu,
// taskbar progress, sleep inhibition, notifications, deep-link announcements), the
// system-wide hotkey (an X11 key grab, or the desktop portal on Wayland), the clipboard,
// dialogs and the system's default handlers.
//
// Everything here runs on the UI thread's GLib main context. The GTK backend forwards its
// Backend operations to these functions and passes the events back to its BackendHost.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"
#include "shell/types.h"

namespace corvala::gtk::desktop {

// One entry of a tray menu (a separator, or an item with its submenu) as the tray's
// com.canonical.dbusmenu export needs it; a menu is a vector of them.
struct TrayMenuItem {
    std::string id;  // item identifier reported back on activation; empty for separators
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::vector<TrayMenuItem> children;
    std::optional<bool> checked = std::nullopt;  // check items: their mark
    std::optional<Image> icon = std::nullopt;    // icon items: their picture
};

struct Events {
    std::function<void(const TrayEvent&)> tray_event;
    std::function<void(const std::string& item_id)> menu_event;
    std::function<void(const Shortcut&, ShortcutState)> shortcut;
    std::function<void(const std::string& json_text)> deep_link_announcement;
    // org.freedesktop.Application: the token in the platform data of Open and Activate (before
    // the announcement), and Activate itself.
    std::function<void(const ActivationToken&)> activation_token;
    std::function<void()> activate;
};

// Settles which session bus this process and the processes it starts use, before anything
// looks for one: DBUS_SESSION_BUS_ADDRESS when set; else $XDG_RUNTIME_DIR/bus when that is a
// socket of this user; else none at all. Without an address GIO (and libdbus, under GTK's
// accessibility bridge and in the web processes) would autolaunch a bus with dbus-launch,
// whose daemons outlive the client: with none, the address is set to one that fails at once,
// and the bus services report "no session bus" as they do for a bus that has gone. A given
// bus whose daemon does not answer a first connection within 1 s counts as none too: GTK's
// own lookups of the session bus would otherwise wait for it without a limit. This is the
// one wait of the desktop services on another process, bounded, and only at the start.
void settle_session_bus_address();

// Connects to the session bus (when there is one) and exports the application's
// org.freedesktop.Application object under `app_id`; `product_name` is the name the services
// give the desktop (notifications, inhibitions, a tray icon without a title);
// `users_cache_home`, when not empty, is the XDG_CACHE_HOME of the programs the default
// handlers start. Without a session bus the bus-based services fail one by one with a clear
// error; start itself fails only on a programming error.
Status start(Events events, const std::string& app_id, const std::string& product_name,
             const std::string& users_cache_home);

// Tray icons as StatusNotifierItems with a com.canonical.dbusmenu menu. Each icon has its
// own bus connection and name ("org.kde.StatusNotifierItem-<pid>-<n>"), so any number can
// be registered at once; creating one with the id of an existing icon replaces that icon.
// The setters fail for an id that names no icon; they announce the change to the host with
// the item's NewIcon, NewToolTip, NewTitle or NewStatus signal, or the menu's LayoutUpdated.
//
// tray_create fails at once only without a session bus or with a bad icon. The rest (its
// connection, its name, RegisterStatusNotifierItem) happens asynchronously, each call with a
// time-out of 2 s and the whole within 3 s: `ready` then gets the outcome once, an error
// such as "no StatusNotifierWatcher on the session bus" when no watcher took the item. The
// icon stays exported either way and registers whenever a watcher appears (again).
Status tray_create(const TrayIconDesc& desc, std::vector<TrayMenuItem> menu,
                   std::function<void(Status)> ready = nullptr);
// The application's own icon as the desktop knows it: its name in the icon theme (empty when
// no installed theme has it) and every size the program ships. A tray icon whose picture is
// `own` offers the host that name and all those sizes (IconName, IconPixmap), so it draws a
// sharp one at any size and scale; any other picture goes as the one pixmap it is.
void set_application_icon(const Image& own, std::string theme_name, std::vector<Image> sizes);
Status tray_set_menu(std::string_view id, std::vector<TrayMenuItem> menu);
Status tray_set_icon(std::string_view id, const Image& icon);
Status tray_set_tooltip(std::string_view id, std::string_view tooltip);
Status tray_set_title(std::string_view id, std::string_view title);
Status tray_set_visible(std::string_view id, bool visible);  // Status "Active" or "Passive"
Status tray_set_show_menu_on_left_click(std::string_view id, bool on);  // ItemIsMenu
// Drops the icon's objects and closes its connection, which ends its name on the bus; the
// host forgets it when the name goes. Nothing waits for the bus.
Status tray_remove(std::string_view id);
// Whether a StatusNotifierWatcher holds the icon now and its status is "Active".
Result<bool> tray_shown(std::string_view id);

// Ctrl+Shift+R and the like, grabbed on the X11 root window.
Status register_shortcut(const Shortcut& shortcut);

// The same on a Wayland session, through the XDG desktop portal's GlobalShortcuts interface:
// one session of the process with the shortcut bound under its id. Asynchronous from the
// first call: `done` gets the outcome on the UI thread once the portal has answered (or
// could not be reached); presses then arrive as the X11 grab's do.
void bind_portal_shortcut(const Shortcut& shortcut, std::function<void(Status)> done);
// Closes the portal's shortcut session, when one is open (at exit).
void close_portal_session();

// The shortcuts specification's text of a shortcut, e.g. "CTRL+SHIFT+r".
Result<std::string> shortcut_trigger(const Shortcut& shortcut);

// One held inhibition of display blanking and idle sleep; last call wins.
Status set_sleep_inhibited(bool inhibited);

// Taskbar progress through com.canonical.Unity.LauncherEntry. An Update signal goes out only
// when what the taskbar shows changes: whether the bar is visible and its whole percent.
Status set_progress(const ProgressBarState& state);

// What the taskbar shows of a progress state. Every status but None shows a bar, at the
// state's percentage capped at 100 (0 when it has none); None shows nothing, at 0.
struct LauncherView {
    bool visible = false;
    unsigned percent = 0;
    bool operator==(const LauncherView&) const = default;
};
LauncherView launcher_view(const ProgressBarState& state);

// `done` gets whether the server took the notification, once: an error without a session bus
// or a server, when the server refuses it or does not answer within 2 s.
void notify(const Notification& notification, std::function<void(Status)> done);
// A notification about a file the client wrote whose default action, "Show in Folder", has
// the file manager show the file selected, or, where none answers, its folder opens in the
// default handler. Without a session bus, nothing.
void notify_file(const std::string& title, const std::string& body, const std::string& path);

Status open_url(std::string_view url);
Status reveal_item_in_dir(std::string_view path);
// `done` gets the clipboard's text once, from the main loop ("" when it holds none): at once
// when the client owns the clipboard, else when the program that owns it answers; the error
// "the clipboard's owner did not answer" when that program has not within 3 s.
void clipboard_read_text(std::function<void(Result<std::string>)> done);
Status clipboard_write_text(std::string_view text);

// Dialogs answer through `done` on the UI thread: message dialogs with the pressed
// button's name ("Ok", "Cancel", "Yes", "No"), file dialogs with a path, an array of
// paths, or null when cancelled. `id` names the dialog for close_dialog.
void message_dialog(std::uint64_t id, GtkWindow* parent, const MessageDialog& dialog,
                    std::function<void(Result<Json>)> done);
void file_dialog(std::uint64_t id, GtkWindow* parent, const FileDialog& dialog,
                 std::function<void(Result<Json>)> done);
// Closes the dialog `id` if it is still open, answering as its dismissal does (a message
// dialog's closed answer, null for a file dialog).
void close_dialog(std::uint64_t id);

}  // namespace corvala::gtk::desktop
