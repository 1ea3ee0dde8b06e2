// A platform backend without a display, for tests only: it keeps a little window and menu
// state so that queries answer consistently, records every operation as one line of text in
// the order it was asked for, fails chosen operations on request, and hands events to the
// application object as a desktop would.
//
// Log lines are the operation's name followed by its arguments, separated by single spaces:
// "show main", "eval main window.location.reload()", "set_zoom main 1.2000000000000002"
// (doubles with 17 significant digits), "set_progress_bar main normal 50",
// "set_progress_bar main none", "item_new m0 About Corvala accel=CmdOrCtrl+,",
// "check_item_new c1 Loop checked", "icon_item_new i1 Render icon=16x16",
// "menu_popup main 7 at=10,20" (or "pointer"), "tray_set_menu t1 7" (or "none"),
// "tray_set_icon t1 16x16", "tray_set_visible t1 false", "tray_remove t1".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/page_call.h"

namespace corvala::headless {

// How often a planned failure applies.
enum class Times { Once, Always };

struct WindowState {
    WindowConfig config;
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool always_on_top = false;
    PhysicalSize inner_size;
    PhysicalPosition position;
    double zoom = 1.0;
    std::optional<MenuHandle> menu;
    ProgressBarState progress;
    PageGeneration page = 1;  // of the window's web view
    // The origin of the page the web view shows: a page of the context's remote origin unless
    // a test says otherwise (load_url leaves it as it is).
    std::string document_origin = "null";
};

// What the recorder keeps of one menu, submenu or item made through the Backend interface.
struct MenuRecord {
    enum class Kind { Menu, Submenu, Item, Predefined };
    Kind kind = Kind::Menu;
    std::string id;     // items only
    std::string label;  // submenu title or item label
    bool enabled = true;
    std::optional<std::string> accelerator;
    PredefinedItem predefined = PredefinedItem::Separator;
    std::optional<bool> checked;  // check items: their mark
    std::optional<Image> icon;    // icon items with a picture
    std::vector<MenuHandle> children;
    bool released = false;
};

// A context menu that was shown.
struct Popup {
    MenuHandle menu = 0;
    std::string window;
    std::optional<PhysicalPosition> at;
};

class HeadlessBackend final : public Backend {
  public:
    HeadlessBackend();

    // ---- what happened -------------------------------------------------------------------
    const std::vector<std::string>& log() const { return log_; }
    // The log lines of the named operations only, in order.
    std::vector<std::string> log_of(std::initializer_list<std::string_view> ops) const;
    void clear_log() { log_.clear(); }

    // ---- planned failures ----------------------------------------------------------------
    // Makes operation `op` fail with `message`; with `arg`, only when its first argument
    // (window label, item id, submenu title, predefined kind, URL, ...) equals it.
    void fail(std::string op, Times times = Times::Always,
              std::optional<std::string> arg = std::nullopt, std::string message = {});
    void clear_failures() { failures_.clear(); }

    // ---- state ---------------------------------------------------------------------------
    WindowState* window(std::string_view label);
    // The window disappears without any event, as if it had been closed long ago.
    void remove_window(std::string_view label);
    void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
    const MenuRecord* menu_record(MenuHandle handle) const;
    // The labels of a menu's or submenu's children in order ("---" for a separator, the
    // predefined kind's name in brackets, e.g. "[Undo]").
    std::vector<std::string> child_labels(MenuHandle handle) const;
    // The tray icons that exist, in creation order, with every change applied.
    const std::vector<TrayIconDesc>& trays() const { return trays_; }
    const TrayIconDesc* tray(std::string_view id) const;
    // Whether the tray icon `id` is shown (false for a hidden or missing one).
    bool tray_visible(std::string_view id) const;
    // Whether a tray host is there to show icons (true at first); tray_shown answers with it.
    void set_tray_host(bool present) { tray_host_ = present; }
    const std::vector<Popup>& popups() const { return popups_; }
    const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
    // Holds back the outcome of every later shortcut registration, as a desktop that answers
    // asynchronously does, until finish_shortcuts() gives it.
    void defer_shortcut_outcomes() { defer_shortcuts_ = true; }
    // Leaves every later clipboard read waiting, as for a program owning the clipboard that
    // has not answered, until finish_async gives its answer.
    void defer_clipboard_reads() { defer_clipboard_reads_ = true; }
    void finish_shortcuts(const Status& outcome);
    bool sleep_inhibited() const { return sleep_inhibited_; }
    bool quit_requested() const { return quit_code_.has_value(); }
    std::optional<int> quit_code() const { return quit_code_; }
    bool initialised() const { return host_ != nullptr; }
    const Context* context() const { return context_; }

    // ---- events towards the application --------------------------------------------------
    BackendHost& host();
    void deliver_window_event(const std::string& label, const WindowEvent& event);
    void activate_menu_item(const std::string& item_id);
    void deliver_tray_event(const TrayEvent& event);
    void press_shortcut(const Shortcut& shortcut, ShortcutState state);
    void announce_deep_links(const std::string& json_text);
    // One page call of `json_text` (encoded here as the page bridge encodes it) from a frame of
    // `origin` whose top-level document is of `top_origin` (the frame's own origin when not
    // given); returns the answer's JSON text, or nothing when no answer came back before the
    // call returned.
    std::optional<std::string> page_call(const std::string& window_label, const std::string& origin,
                                         const std::string& json_text,
                                         std::optional<std::string> top_origin = std::nullopt);
    // The same, for calls answered later: the answer appears in the returned slot once it comes.
    std::shared_ptr<const std::optional<std::string>> send_page_call(
        const std::string& window_label, const std::string& origin, const std::string& json_text,
        std::optional<std::string> top_origin = std::nullopt);
    // A piece of a long call as the bridge sends it: `text` is a piece of the call text (as
    // encode_page_call writes it) and `piece` its name ("ID OFFSET LENGTH").
    std::shared_ptr<const std::optional<std::string>> send_call_piece(
        const std::string& window_label, const std::string& origin, std::string text,
        std::string piece);
    // The page of the window's web view goes, as after a committed navigation or the end of
    // its web process: the generation moves on and the host is told. Logged as
    // "page_gone main 1".
    void replace_page(const std::string& window_label);
    // Runs the tasks given to post() so far, in order.
    void run_posted();
    // Waits up to `timeout` until a task has been posted (from any thread), then runs the
    // posted tasks; false when none came.
    bool wait_posted(std::chrono::milliseconds timeout);
    // Answers a pending dialog.
    void finish_async(std::uint64_t request_id, Result<Json> result);
    const std::vector<std::uint64_t>& async_requests() const { return async_requests_; }
    // Whether tray_create answers a tray's ready_request at once (the desktop took the icon),
    // or leaves the answer to the test (finish_async with trays()[i].ready_request).
    bool answer_trays_at_once = true;

    // ---- Backend -------------------------------------------------------------------------
    Status init(BackendHost& host, const Context& context) override;
    int run(std::function<void()> on_ready) override;
    Status quit(int code) override;
    void post(std::function<void()> task) override;

    Status create_window(const WindowConfig& config) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status close(std::string_view label) override;
    Status minimize(std::string_view label) override;
    Status unminimize(std::string_view label) override;
    Status maximize(std::string_view label) override;
    Status unmaximize(std::string_view label) override;
    Status set_focus(std::string_view label) override;
    // Logged as "set_activation_token <startup id>|<xdg token>"; the next set_focus logs the
    // token it presents the window with ("set_focus main with <startup id>|<xdg token>").
    void set_activation_token(const ActivationToken& token) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<bool> is_maximized(std::string_view label) override;
    Result<bool> is_fullscreen(std::string_view label) override;
    Result<bool> is_decorated(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> is_focused(std::string_view label) override;
    Result<bool> is_always_on_top(std::string_view label) override;
    Status set_fullscreen(std::string_view label, bool on) override;
    Status set_always_on_top(std::string_view label, bool on) override;
    Status set_decorations(std::string_view label, bool on) override;
    Status set_title(std::string_view label, std::string_view title) override;
    Result<std::string> title(std::string_view label) override;
    Result<PhysicalSize> inner_size(std::string_view label) override;
    Result<PhysicalSize> outer_size(std::string_view label) override;
    Result<PhysicalPosition> inner_position(std::string_view label) override;
    Result<PhysicalPosition> outer_position(std::string_view label) override;
    Status set_inner_size(std::string_view label, PhysicalSize size) override;
    Status set_outer_position(std::string_view label, PhysicalPosition position) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<Theme> theme(std::string_view label) override;
    Status start_dragging(std::string_view label) override;
    Status set_progress_bar(std::string_view label, const ProgressBarState& state) override;
    bool can_position_windows() override { return can_position_; }
    void set_can_position_windows(bool on) { can_position_ = on; }

    Status eval(std::string_view label, std::string_view script) override;
    // Logged as "load_url main https://corvala.app/studio".
    Status load_url(std::string_view label, std::string_view url) override;
    Result<std::string> document_origin(std::string_view label) override;
    // Logged as "navigate <label> <script> -> <url>", "(reload)" for an empty url.
    Status navigate(std::string_view label, std::string_view script, std::string_view url) override;
    Status set_zoom(std::string_view label, double factor) override;
    Status toggle_devtools(std::string_view label) override;

    Result<std::vector<Monitor>> monitors() override;
    Result<Monitor> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override;

    Result<MenuHandle> menu_new() override;
    Result<MenuHandle> submenu_new(std::string_view title, bool enabled) override;
    Result<MenuHandle> item_new(std::string_view id, std::string_view label, bool enabled,
                                const std::string* accelerator) override;
    Result<MenuHandle> predefined_new(PredefinedItem kind) override;
    Result<MenuHandle> check_item_new(std::string_view id, std::string_view label, bool enabled,
                                      bool checked, const std::string* accelerator) override;
    Result<MenuHandle> icon_item_new(std::string_view id, std::string_view label, bool enabled,
                                     const Image* icon, const std::string* accelerator) override;
    Status menu_append(MenuHandle parent, MenuHandle child) override;
    void menu_release(MenuHandle handle) override;
    Status set_window_menu(std::string_view label, MenuHandle menu) override;
    Status menu_popup(MenuHandle menu, std::string_view window_label,
                      std::optional<PhysicalPosition> at) override;

    Status tray_create(const TrayIconDesc& desc) override;
    Status tray_set_menu(std::string_view id, std::optional<MenuHandle> menu) override;
    Status tray_set_icon(std::string_view id, const Image& icon) override;
    Status tray_set_tooltip(std::string_view id, std::string_view tooltip) override;
    Status tray_set_title(std::string_view id, std::string_view title) override;
    Status tray_set_visible(std::string_view id, bool visible) override;
    Status tray_set_show_menu_on_left_click(std::string_view id, bool on) override;
    Status tray_remove(std::string_view id) override;
    Result<bool> tray_shown(std::string_view id) override;

    void register_shortcut(const Shortcut& shortcut, std::function<void(Status)> done) override;
    Status set_sleep_inhibited(bool inhibited) override;
    Status open_url(std::string_view url) override;
    // Logged as "note_user_activation main".
    void note_user_activation(std::string_view webview_label) override;
    Status reveal_item_in_dir(std::string_view path) override;
    void clipboard_read_text(std::uint64_t request_id) override;
    Status clipboard_write_text(std::string_view text) override;
    void notify(const Notification& notification, std::function<void(Status)> done) override;
    void message_dialog(std::uint64_t request_id, const MessageDialog& dialog) override;
    void file_dialog(std::uint64_t request_id, const FileDialog& dialog) override;
    void close_dialog(std::uint64_t request_id) override;

  private:
    // A page call's text as the bridge sends it (whole, or a piece named `piece`).
    std::shared_ptr<const std::optional<std::string>> send_request(
        const std::string& window_label, const std::string& origin, const std::string& top_origin,
        std::string text, std::optional<std::string> piece);
    struct Failure {
        std::string op;
        std::optional<std::string> arg;
        Times times;
        std::string message;
    };
    // Records the operation and answers whether a planned failure applies.
    Status record(std::string_view op, std::string_view arg, std::string_view rest = {});
    Result<WindowState*> find(std::string_view op, std::string_view label,
                              std::string_view rest = {});
    Result<MenuHandle> add_node(MenuRecord node);
    // Records a tray operation and finds its icon.
    Result<TrayIconDesc*> find_tray(std::string_view op, std::string_view id,
                                    std::string_view rest = {});

    BackendHost* host_ = nullptr;
    const Context* context_ = nullptr;
    std::vector<std::string> log_;
    std::vector<Failure> failures_;
    std::map<std::string, WindowState, std::less<>> windows_;
    std::vector<std::string> window_order_;
    std::vector<Monitor> monitors_;
    std::map<MenuHandle, MenuRecord> menus_;
    MenuHandle next_menu_ = 1;
    std::vector<TrayIconDesc> trays_;
    std::vector<std::string> hidden_trays_;
    std::vector<Popup> popups_;
    std::vector<Shortcut> shortcuts_;
    bool defer_shortcuts_ = false;
    bool defer_clipboard_reads_ = false;
    std::vector<std::function<void(Status)>> pending_shortcuts_;
    bool tray_host_ = true;
    // post() may be called from other threads (the page-call reader's).
    std::mutex posted_mutex_;
    std::condition_variable posted_wake_;
    std::deque<std::function<void()>> posted_;
    std::optional<ActivationToken> pending_token_;
    std::vector<std::uint64_t> async_requests_;
    std::string clipboard_;
    bool sleep_inhibited_ = false;
    bool can_position_ = true;
    std::optional<int> quit_code_;
};

// Text forms used in the log.
std::string format_double(double value);
std::string predefined_name(PredefinedItem kind);
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace corvala::headless
