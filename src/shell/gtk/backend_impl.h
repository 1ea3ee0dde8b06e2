// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow with a WebKitWebView (and an optional
// menu bar above it) per label, one web context for all of them, the two custom schemes and
// the page bridge. The pieces live in backend.cpp (loop, windows, services), web.cpp (web
// context, schemes, page calls, downloads, navigation and permission policies) and menu.cpp
// (menu nodes, menu bars, context menus, tray menus).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets/assets.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gesture.h"
#include "shell/gtk/callback_guard.h"
#include "shell/gtk/desktop/desktop.h"
#include "shell/gtk/glib_holder.h"
#include "shell/gtk/menu_model.h"
#include "shell/gtk/page_guard.h"
#include "shell/gtk/permissions.h"
#include "shell/gtk/sandbox.h"
#include "shell/gtk/window_fit.h"

namespace corvala::gtk {

class GtkBackend;

struct Window {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;  // owned by GTK's toplevel list until destroyed
    GtkBox* box = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* menu_bar = nullptr;
    // The bar above the web view that names the site while the main frame is off the product
    // (see update_site_bar), and its text.
    GtkWidget* site_bar = nullptr;
    GtkLabel* site_label = nullptr;
    int menu_bar_height = 0;  // logical pixels the menu bar adds above the web view
    GObjectPtr<GtkAccelGroup> accel_group;
    GdkGeometry min_geometry{};  // the configured minimum of the web view (see apply_min_size)
    std::optional<std::pair<int, int>> applied_min;  // the window's minimum as last set
    // The size of the web view last asked for (logical pixels), which the window keeps to as
    // far as the work area lets it (see resize_fitted); until the window first shows its frame
    // is only estimated, and the size is fitted again when it shows.
    Extent wanted_content;
    bool fit_pending = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool always_on_top = false;
    bool devtools_open = false;
    // The origin of the document the web view last committed, as its requests' Origin header
    // writes it (the loading page's is the local asset origin); "null" before the first commit.
    // Taken at commit, not when a navigation starts (the active URI may already name a page
    // that is still loading, or that never commits): what permission requests are decided for,
    // and the top-level document page calls are heard for.
    std::string document_origin = "null";
    // A load the client started from outside the page (load_url) that has not committed or
    // failed yet: a page of another site may not hold it with its prompt to stay.
    bool outside_load = false;
    // The web view's page generation (see PageGeneration): page calls carry it.
    PageGeneration page = 1;
    std::optional<PhysicalPosition> last_position;
    guint move_timer = 0;  // a pending Moved report, see on_configure
    std::optional<PhysicalSize> last_size;

    // The client's hand on the page (liveness.cpp). The last script sent to the page that it
    // has not run yet (a navigation, or a probe after a press of the user): its number, when
    // it was sent, for a navigation where the engine goes instead ("" reloads), and the timer
    // that gives up on the page.
    std::uint64_t scripts_sent = 0;
    std::uint64_t script_waiting = 0;  // 0: none
    gint64 script_sent_us = 0;
    std::optional<std::string> script_fallback_url;  // nothing: a probe
    guint script_timer = 0;
    guint prompt_timer = 0;       // the engine found the page unresponsive: the prompt is due
    GtkWidget* prompt = nullptr;  // "not responding", while it is on screen
    CrashHistory crashes;
    guint stalled_timer = 0;        // a main-frame load that has not committed yet
    guint busy_timer = 0;           // a main-frame load pending: the progress line is due
    GtkWidget* progress = nullptr;  // the progress line over the web view (owned by GTK)
};

class GtkBackend final : public Backend {
  public:
    GtkBackend() = default;
    ~GtkBackend() override;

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
    bool can_position_windows() override;

    Status eval(std::string_view label, std::string_view script) override;
    Status load_url(std::string_view label, std::string_view url) override;
    Result<std::string> document_origin(std::string_view label) override;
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
    Status menu_popup(MenuHandle menu, std::string_view label,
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
    void note_user_activation(std::string_view webview_label) override;
    Status reveal_item_in_dir(std::string_view path) override;
    void clipboard_read_text(std::uint64_t request_id) override;
    Status clipboard_write_text(std::string_view text) override;
    void notify(const Notification& notification, std::function<void(Status)> done) override;
    void message_dialog(std::uint64_t request_id, const MessageDialog& dialog) override;
    void file_dialog(std::uint64_t request_id, const FileDialog& dialog) override;
    void close_dialog(std::uint64_t request_id) override;

    // ---- shared by the backend's files ---------------------------------------------------
    BackendHost* host = nullptr;
    // The product's name, application identifier and origins, as the context gives them at
    // init.
    std::string product_name;
    std::string identifier;
    Origins origins;
    Image default_icon;
    std::vector<GObjectPtr<GdkPixbuf>> window_icons;  // every size the project ships
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    MenuStore menus;
    PermissionMemory permissions;  // the user's answers while the client runs

    SandboxProbe sandbox_probe;  // started by init, collected by setup_web
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> web_context;
    GObjectPtr<WebKitSettings> web_settings;
    GObjectPtr<WebKitUserContentManager> content_manager;
    GObjectPtr<WebKitUserContentFilterStore> filter_store;  // the page-call rules' (web.cpp)
    GObjectPtr<GtkCssProvider> css;
    GObjectPtr<GtkCssProvider> theme_colour_fallback;  // theme_bg_color, theme_fg_color
    std::atomic<int> exit_code{0};
    // The token of the launch that asked for a window, until the next set_focus uses it.
    std::optional<ActivationToken> activation_token;
    // The user's last press and the last one a page's action took (shell/gesture.h). A press
    // in a window counts here at once; the frame that got it reports its origin (web.cpp).
    UserInput input;
    gint64 input_time_us = 0;
    GestureGate gesture_gate;
    void note_user_input(std::string origin = {});
    // The last press as of now.
    UserInput last_input() const;
    // Takes the last press for one action of a document of `origin`.
    bool take_user_gesture(std::string_view origin);
    // The data: or blob: address the engine last navigated to in a press's handler (an
    // <a download> clicked), and that press: the download it turns into may take the press.
    std::string pressed_download;
    std::uint64_t pressed_download_press = 0;
    bool running = false;
    // The X display went away: no window can be asked anything any more.
    std::atomic<bool> display_gone{false};
    std::string display_name;

    Result<Window*> find(std::string_view label);
    Window* window_of(WebKitWebView* view);
    // Performs a standard item's platform function for the window it belongs to.
    void run_predefined(PredefinedItem kind, const std::string& window_label);
    // The events of one window and its web view.
    void connect_window_signals(Window& window);
    void window_destroyed(Window& window);
};

// web.cpp: the web context with the profile, the schemes, the settings and the bridge.
Status setup_web(GtkBackend& backend, const Config& config);
// A web view on the shared context, with the navigation and permission policies,
// downloads-in-place, crash recovery and load reporting connected for `window`.
WebKitWebView* create_web_view(GtkBackend& backend, Window& window);
// The page of `window`'s web view is gone: the generation moves on and the host is told.
void end_page(Window& window);
// Loads `url` in the window's web view from outside its page (see Backend::load_url).
void load_from_outside(Window& window, std::string_view url);
// The site bar of `window`, hidden until update_site_bar shows it; the caller packs it.
GtkWidget* create_site_bar(Window& window);
// Shows the site bar naming the site of `uri`, the main frame's committed address, with
// "Back to <product>" while it is off the product; hides it otherwise.
void update_site_bar(Window& window, std::string_view uri);
// liveness.cpp: the client's own hand on a page that is stuck, crashes or does not load.
// Follows the web view's responsiveness and loads (called by create_web_view).
void watch_page(Window& window);
// See Backend::navigate.
void navigate_page(Window& window, const std::string& script, const std::string& url);
// A press of the user in the window: whether the page still runs scripts is asked then, since
// the engine itself may not notice a stuck page (a click waits behind a pointer move the page
// never took, and only the click would be timed).
void probe_page(Window& window);
// A main-frame load event, and a failed main-frame load, of the window's web view.
void page_load_changed(Window& window, WebKitLoadEvent event);
void page_load_failed(Window& window);
// The web process ended by itself: the page is reloaded a moment later, unless it crashed
// too often (page_guard.h); then the crash panel stands at its address instead.
void recover_from_crash(Window& window);
// Shows the client's page `which` (with its `detail`) as the content of `uri` in the main
// frame, from the main loop: Reload and the page's own retry load that address again, and
// the history entry is its own (web.cpp).
void show_client_page(WebKitWebView* view, assets::Page which, std::string_view detail,
                      std::string uri);
// The window goes: its timers and prompt go with it.
void forget_page(Window& window);
// At exit: the web processes end with the client, a stuck one too.
void end_web_processes(GtkBackend& backend);

// "index.html" -> "corvala-app://localhost/index.html"; absolute URLs unchanged.
std::string resolve_start_url(const Origins& origins, std::string_view url);

// Sets the window's minimum size: the configured one with the menu bar, but never more than
// the work area of the monitor the window is on (less its frame), so a small screen or a
// large scale factor still holds the whole window. Called again when the window moves and
// when the monitors change.
void apply_min_size(Window& window);
// Resizes the window to a web view of `content` (logical pixels) with the menu bar, or less
// where that and the window's frame would not fit the work area of its monitor.
void resize_fitted(Window& window, Extent content);

// menu.cpp: builds the menu bar of `menu` for `window` (replacing an earlier one).
Status install_menu_bar(GtkBackend& backend, Window& window, const MenuModelNode& menu);

}  // namespace corvala::gtk
