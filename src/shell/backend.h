// The platform backend: what the application object needs from a desktop toolkit.
//
// The application object (shell/app.h) owns exactly one Backend. The product uses the GTK
// backend, loaded from a shared library after the single-instance decision so that a second
// launch never loads GTK or WebKit; the unit tests use the headless recorder. Every operation
// runs on the UI thread unless it says otherwise, and every fallible one returns a Status or a
// Result whose error carries a printable description.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/types.h"

namespace corvala {

struct Context;

// One page-to-native call as the page bridge receives it. `origin` is the calling frame's
// real Origin header ("corvala-app://localhost" for the loading page), never the top-level
// URL; `top_origin` is the origin of the document the window's web view last committed,
// written the same way. `body` is the call text exactly as the bridge sent it (see
// shell/page_call.h: percent-encoded JSON); the backend does not decode it.
// `respond` must be called exactly once, on the UI thread, with the answer's JSON text.
// A web view shows one page (document) at a time, numbered by its page generation: 1 for
// the first, then one more whenever the page goes, on each committed main-frame navigation (a
// new document, a reload, the offline page) and when the web process ends (a crash). What a
// page makes or holds belongs to its generation and ends with it.
using PageGeneration = std::uint64_t;

struct PageRequest {
    std::string window_label;
    std::string webview_label;
    std::string origin;
    std::string top_origin;
    std::string body;
    std::function<void(std::string json)> respond;
    // The generation of the web view's page when the call arrived: the page that made it.
    PageGeneration page = 0;
    // For a piece of a long call, where it belongs ("ID OFFSET LENGTH", read_call_piece); the
    // body is then that piece of the call text.
    std::optional<std::string> piece = std::nullopt;
};

// What a backend reports back to the application object, always on the UI thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
    virtual void on_menu_event(const std::string& item_id) = 0;
    virtual void on_tray_event(const TrayEvent& event) = 0;
    virtual void on_shortcut(const Shortcut& shortcut, ShortcutState state) = 0;
    // Whether page calls from a frame of `origin` in window `window_label`, whose top-level
    // document is of `top_origin`, are heard at all. Asked before anything of a call is read;
    // a refused caller gets no answer it can read.
    virtual Status check_page_caller(const std::string& window_label, const std::string& origin,
                                     const std::string& top_origin) = 0;
    virtual void on_page_request(PageRequest request) = 0;
    // A deep-link announcement from the desktop: JSON array text of absolute URLs.
    virtual void on_deep_link_announcement(const std::string& json_text) = 0;
    // The desktop asks to bring the application forward (org.freedesktop.Application's
    // Activate): handled as a second launch without arguments.
    virtual void on_activate() = 0;
    // The pages of a web view up to and including generation `page` are gone (the next one
    // committed, or the web process ended); reported before the next page can call.
    virtual void on_page_gone(const std::string& webview_label, PageGeneration page) = 0;
    // Answer of an asynchronous request (dialogs), keyed by the id the caller chose.
    virtual void on_async_result(std::uint64_t request_id, Result<Json> result) = 0;
    // The display is gone and the process ends right after this returns: the work done at
    // exit (the window state) happens from what is known, with no window left to ask.
    virtual void on_display_lost() = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Opens the display and sets up the toolkit. Called once, after the single-instance
    // decision and before any other operation.
    virtual Status init(BackendHost& host, const Context& context) = 0;
    // Runs the UI event loop until quit(); returns the exit status given to quit().
    virtual int run(std::function<void()> on_ready) = 0;
    // Asks the event loop to end with `code`. Fails when the loop cannot be reached.
    virtual Status quit(int code) = 0;
    // Runs `task` on the UI thread. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;

    // Windows and their single web view, addressed by label.
    virtual Status create_window(const WindowConfig& config) = 0;  // built hidden
    virtual bool has_window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status close(std::string_view label) = 0;
    virtual Status minimize(std::string_view label) = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status maximize(std::string_view label) = 0;
    virtual Status unmaximize(std::string_view label) = 0;
    virtual Status set_focus(std::string_view label) = 0;
    // The token of the launch that asks for a window: the next set_focus presents its window
    // with it, so the desktop grants the focus and the launch's startup notification ends. A
    // newer token replaces one not used yet, whose startup notification is ended at once.
    virtual void set_activation_token(const ActivationToken& token) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<bool> is_maximized(std::string_view label) = 0;
    virtual Result<bool> is_fullscreen(std::string_view label) = 0;
    virtual Result<bool> is_decorated(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_focused(std::string_view label) = 0;
    virtual Result<bool> is_always_on_top(std::string_view label) = 0;
    virtual Status set_fullscreen(std::string_view label, bool on) = 0;
    virtual Status set_always_on_top(std::string_view label, bool on) = 0;
    virtual Status set_decorations(std::string_view label, bool on) = 0;
    virtual Status set_title(std::string_view label, std::string_view title) = 0;
    virtual Result<std::string> title(std::string_view label) = 0;
    virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
    virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
    virtual Result<PhysicalPosition> inner_position(std::string_view label) = 0;
    virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual Status set_inner_size(std::string_view label, PhysicalSize size) = 0;
    virtual Status set_outer_position(std::string_view label, PhysicalPosition position) = 0;
    virtual Result<double> scale_factor(std::string_view label) = 0;
    virtual Result<Theme> theme(std::string_view label) = 0;
    virtual Status start_dragging(std::string_view label) = 0;
    virtual Status set_progress_bar(std::string_view label, const ProgressBarState& state) = 0;
    // False where the desktop does not let programs place windows (a Wayland session).
    virtual bool can_position_windows() = 0;

    // The web view of a window: script evaluation (not waiting for its result) and zoom.
    virtual Status eval(std::string_view label, std::string_view script) = 0;
    // Loads `url` in the web view from outside its page: no script of the page runs, the
    // request carries no Referer, and a prompt to stay that a page of another site raises
    // does not hold the load.
    virtual Status load_url(std::string_view label, std::string_view url) = 0;
    // The origin of the document the web view last committed, written as the Origin header
    // of its requests writes it (the loading page's is the local asset origin); "null" before
    // the first commit.
    virtual Result<std::string> document_origin(std::string_view label) = 0;
    // Moves the web view on to `url` (absolute), or reloads its page when `url` is empty. While
    // the page answers, by running `script` in it: the page's own navigation, whose unload
    // handlers may keep unsaved work. A stuck page (the engine finds its web process
    // unresponsive, or the script gets no answer within a few seconds) cannot run it: then
    // the engine ends that web process and loads or reloads by itself.
    virtual Status navigate(std::string_view label, std::string_view script,
                            std::string_view url) = 0;
    virtual Status set_zoom(std::string_view label, double factor) = 0;
    virtual Status toggle_devtools(std::string_view label) = 0;

    // Monitors and the pointer, in physical pixels.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<Monitor> primary_monitor() = 0;
    virtual Result<PhysicalPosition> cursor_position() = 0;

    // Native menus. Nodes live in the backend; a handle stays valid until released.
    virtual Result<MenuHandle> menu_new() = 0;
    virtual Result<MenuHandle> submenu_new(std::string_view title, bool enabled) = 0;
    virtual Result<MenuHandle> item_new(std::string_view id, std::string_view label, bool enabled,
                                        const std::string* accelerator) = 0;
    virtual Result<MenuHandle> predefined_new(PredefinedItem kind) = 0;
    // A check item: choosing it flips its mark on screen and reports the item's id through
    // on_menu_event, as any item does; whoever keeps the item's state flips it there too.
    virtual Result<MenuHandle> check_item_new(std::string_view id, std::string_view label,
                                              bool enabled, bool checked,
                                              const std::string* accelerator) = 0;
    // An item with a picture before its label; no icon makes it a plain item.
    virtual Result<MenuHandle> icon_item_new(std::string_view id, std::string_view label,
                                             bool enabled, const Image* icon,
                                             const std::string* accelerator) = 0;
    virtual Status menu_append(MenuHandle parent, MenuHandle child) = 0;
    virtual void menu_release(MenuHandle handle) = 0;
    virtual Status set_window_menu(std::string_view label, MenuHandle menu) = 0;
    // Shows `menu` as a context menu over the window's web view: with its top-left corner at
    // `at` (physical pixels from the web view's top-left corner), or at the pointer. The menu
    // is copied: the handle may be released as soon as this returns.
    virtual Status menu_popup(MenuHandle menu, std::string_view window_label,
                              std::optional<PhysicalPosition> at) = 0;

    // Tray icons; their clicks come back through on_tray_event, menu choices through
    // on_menu_event.
    // Any number of icons may exist at once, each under its own id; creating one with the id
    // of an existing icon replaces that icon. The menu handle is copied, as by tray_create.
    virtual Status tray_create(const TrayIconDesc& desc) = 0;
    virtual Status tray_set_menu(std::string_view id, std::optional<MenuHandle> menu) = 0;
    virtual Status tray_set_icon(std::string_view id, const Image& icon) = 0;
    virtual Status tray_set_tooltip(std::string_view id, std::string_view tooltip) = 0;
    virtual Status tray_set_title(std::string_view id, std::string_view title) = 0;
    // A hidden icon stays registered; the desktop only stops showing it.
    virtual Status tray_set_visible(std::string_view id, bool visible) = 0;
    // Whether a left click should open the menu; the desktop decides how far it follows.
    virtual Status tray_set_show_menu_on_left_click(std::string_view id, bool on) = 0;
    // Takes the icon off the desktop for good. The other icons stay as they are.
    virtual Status tray_remove(std::string_view id) = 0;
    // Whether a tray host shows the icon now: it holds the item and the icon is not hidden.
    // Hosts come and go; an icon is shown again when a new host takes it.
    virtual Result<bool> tray_shown(std::string_view id) = 0;

    // System services.
    // Registers a system-wide hotkey. `done` gets the outcome once, on the UI thread: before
    // this returns where the desktop answers at once (an X11 key grab), later where it answers
    // asynchronously (the desktop portal, which may also ask the user). Never waits.
    virtual void register_shortcut(const Shortcut& shortcut, std::function<void(Status)> done) = 0;
    virtual Status set_sleep_inhibited(bool inhibited) = 0;
    virtual Status open_url(std::string_view url) = 0;
    // The user chose an item of a menu or tray icon that the page of web view
    // `webview_label` made, or answered its dialog: a press in that page's top-level document
    // (shell/gesture.h), which lets it open one link or start one download.
    virtual void note_user_activation(std::string_view webview_label) = 0;
    virtual Status reveal_item_in_dir(std::string_view path) = 0;
    // Reads the clipboard's text, answered later through on_async_result(request_id, ...) with
    // a string ("" when the clipboard holds none), or the error "the clipboard's owner did
    // not answer" when the program that owns the clipboard has not within 3 s. Never waits
    // for that program. A close_dialog of the request finds nothing to close.
    virtual void clipboard_read_text(std::uint64_t request_id) = 0;
    // Takes the clipboard with `text`. Never waits for another program.
    virtual Status clipboard_write_text(std::string_view text) = 0;
    // Hands a notification to the desktop's notification server. `done` gets the outcome once,
    // on the UI thread: whether the server took it (an error without a server, or when it
    // refuses or never answers). Never waits.
    virtual void notify(const Notification& notification, std::function<void(Status)> done) = 0;
    // Dialogs answer later through on_async_result(request_id, ...): message dialogs with
    // the pressed button's name ("Ok", "Cancel", "Yes", "No"), file dialogs with a path,
    // an array of paths, or null when cancelled.
    virtual void message_dialog(std::uint64_t request_id, const MessageDialog& dialog) = 0;
    virtual void file_dialog(std::uint64_t request_id, const FileDialog& dialog) = 0;
    // Takes the dialog of a request off the screen if it is still there, as a dismissal
    // would; the host has stopped waiting for its answer.
    virtual void close_dialog(std::uint64_t request_id) = 0;
};

}  // namespace corvala
