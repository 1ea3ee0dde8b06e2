// The application object every routine of the client receives, and the builder that
// assembles it: services registered in order, managed state fetched by type, the command
// handler, the setup hook and the generated context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/context.h"
#include "shell/job_thread.h"
#include "shell/json.h"
#include "shell/listeners.h"
#include "shell/page_call.h"
#include "shell/result.h"
#include "shell/state.h"
#include "shell/types.h"

namespace corvala {

class App;

// An application event as listeners receive it; the payload is JSON text.
struct Event {
    std::string name;
    ListenerId id = 0;
    std::string payload;
};

// One page of one web view: what owns the resources, dialogs and holds a page makes.
struct PageRef {
    std::string webview;
    PageGeneration generation = 0;
    bool operator==(const PageRef&) const = default;
    // Whether this page is among those a page-gone report of (webview, last) ends.
    bool gone_with(std::string_view gone_webview, PageGeneration last) const {
        return webview == gone_webview && generation <= last;
    }
};

// One page call after the bridge has decoded it. Answer it exactly once.
class Invoke {
  public:
    Invoke(std::string command, Json args, std::string window_label, std::string webview_label,
           std::string origin, std::function<void(Result<Json>)> respond, PageGeneration page = 0);
    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    const std::string& window_label() const { return window_label_; }
    const std::string& webview_label() const { return webview_label_; }
    const std::string& origin() const { return origin_; }
    // The page that made the call.
    PageRef page() const { return {webview_label_, page_}; }
    void resolve(Json value);
    void reject(std::string message);
    bool answered() const { return !respond_; }
    // The arguments, taken back by whoever made this call once it has been dispatched.
    Json release_args() { return std::move(args_); }

  private:
    std::string command_;
    Json args_;
    std::string window_label_;
    std::string webview_label_;
    std::string origin_;
    std::function<void(Result<Json>)> respond_;
    PageGeneration page_ = 0;
};

// The client's own command handler: returns false for a command that is not its own.
using CommandHandler = std::function<bool(App&, Invoke&)>;
// A shell or service command, registered under its full name ("plugin:window|maximize").
using PluginCommand = std::function<void(App&, Invoke&)>;
using SetupHook = std::function<Status(App&)>;

// A platform service: a name and the hooks it needs, all optional. Services are initialised
// in registration order when the application is built.
struct Service {
    std::string name;
    // Services that run before the toolkit is loaded and the context is made (the
    // single-instance decision) say so; their init must not read the context.
    bool needs_backend = true;
    std::function<Status(App&)> init;
    // A configured window exists but has not been shown yet.
    std::function<void(App&, const std::string& label)> on_window_created;
    std::function<void(App&, const std::string& label, const WindowEvent&)> on_window_event;
    // The windows exist and the setup hook has run; events are about to be dispatched.
    std::function<void(App&)> on_running;
    // The event loop has ended; the windows still exist.
    std::function<void(App&)> on_exit;
};

using BackendFactory = std::function<Result<std::unique_ptr<Backend>>()>;

// A window with its web view, found by label. A cheap handle: it does not keep the window
// alive, and every operation fails once the window is gone.
class WebviewWindow {
  public:
    WebviewWindow(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Status show();
    Status hide();
    Status unminimize();
    Status minimize();
    Status set_focus();
    Status maximize();
    Status unmaximize();
    Result<bool> is_minimized();
    Result<bool> is_maximized();
    Result<bool> is_fullscreen();
    Result<bool> is_decorated();
    Status set_fullscreen(bool on);
    Status set_always_on_top(bool on);
    Status set_decorations(bool on);
    Status eval(std::string_view script);
    Status load_url(std::string_view url);
    Result<std::string> document_origin();
    // See Backend::navigate.
    Status navigate(std::string_view script, std::string_view url);
    Status set_zoom(double factor);
    Status set_progress_bar(const ProgressBarState& state);
    Result<PhysicalSize> inner_size();
    Result<PhysicalPosition> outer_position();
    Status set_inner_size(PhysicalSize size);
    Status set_outer_position(PhysicalPosition position);
    Result<std::vector<Monitor>> available_monitors();
    // Shows `menu` as the window's own menu bar and keeps its handle (the caller no longer
    // releases it): a page may show its menu bar there instead, and when that goes the own
    // one comes back (App::restore_own_menu).
    Status set_menu(MenuHandle menu);
    // Listens to this window's events for as long as the window lives, or until App::unlisten
    // is given the id.
    ListenerId on_window_event(std::function<void(const WindowEvent&)> listener);

  private:
    App* app_;
    std::string label_;
};

class App final : public BackendHost {
  public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Managed state.
    template <class T>
    bool manage(T value) {
        return state_.manage(std::move(value));
    }
    template <class T>
    T* try_state() const {
        return state_.try_get<T>();
    }
    // The state of type T; a missing registration is a defect of the assembly and fatal.
    template <class T>
    T& state() const {
        T* value = state_.try_get<T>();
        if (!value) {
            std::fputs("state not managed\n", stderr);
            std::abort();
        }
        return *value;
    }

    const Context& context() const { return context_; }
    Backend& backend() { return *backend_; }
    bool has_backend() const { return backend_ != nullptr; }
    const std::vector<Service>& services() const { return services_; }

    std::optional<WebviewWindow> get_webview_window(std::string_view label);

    // Application events to every native listener and every listening page.
    Status emit(std::string_view event, const Json& payload);
    // Events to the listeners of one window's pages only (and native listeners).
    Status emit_to(std::string_view window_label, std::string_view event, const Json& payload);
    ListenerId listen_any(std::string event, std::function<void(const Event&)> listener);
    // Drops the listener `id` returned by listen_any, on_menu_event,
    // WebviewWindow::on_window_event or "plugin:event|listen"; an unknown id changes nothing.
    void unlisten(ListenerId id);
    // A listener of the page that made the call `from`, for the page-side handler `handler`;
    // it goes with the page.
    ListenerId listen_from_page(const Invoke& from, std::string event, std::uint64_t handler);
    // Drops a page listener, only when a page of the web view `webview_label` made it.
    void unlisten_from_page(ListenerId id, std::string_view webview_label);

    // Told when the pages of a web view up to and including a generation are gone (see
    // PageRef::gone_with), after the application object has dropped their listeners and
    // closed their dialogs; for as long as the application runs.
    void on_page_gone(
        std::function<void(App&, const std::string& webview, PageGeneration last)> listener);

    // Application-wide menu-event listeners get every activated item's identifier, until
    // unlisten is given the id.
    ListenerId on_menu_event(std::function<void(App&, const std::string& item_id)> listener);

    // Creates a tray icon with its own menu and click handlers.
    Status create_tray(TrayIconDesc desc,
                       std::function<void(App&, const std::string& item_id)> on_menu,
                       std::function<void(App&, const TrayEvent&)> on_event);
    // Takes a tray icon made by create_tray off the desktop; its handlers go with it.
    Status remove_tray(std::string_view id);
    // Whether a tray host shows the icon now (see Backend::tray_shown).
    Result<bool> tray_shown(std::string_view id);

    // Puts the window's own menu bar (WebviewWindow::set_menu) back, after a page's menu bar
    // shown there went; nothing to do for a window without one.
    Status restore_own_menu(std::string_view window_label);

    // Registers a shell or service command reachable by pages (after the capability check).
    void register_command(std::string full_name, PluginCommand command);

    // Asks the event loop to end; the process then exits with `code`.
    Status exit(int code);

    // Creates the configured windows, runs the setup hook and the event loop. Returns the
    // exit status. A failure to create a window or of the setup hook is fatal.
    int run();

    // Asynchronous requests to the backend (dialogs): the callback runs on the UI thread.
    // A request made for a page is cancelled when the page goes: its dialog is closed and
    // `done` gets the error "cancelled: the page that asked is gone".
    std::uint64_t begin_async(std::function<void(Result<Json>)> done,
                              std::optional<PageRef> page = std::nullopt);

    // BackendHost
    void on_window_event(const std::string& label, const WindowEvent& event) override;
    void on_menu_event(const std::string& item_id) override;
    void on_tray_event(const TrayEvent& event) override;
    void on_shortcut(const Shortcut& shortcut, ShortcutState state) override;
    Status check_page_caller(const std::string& window_label, const std::string& origin,
                             const std::string& top_origin) override;
    void on_page_request(PageRequest request) override;
    void on_deep_link_announcement(const std::string& json_text) override;
    void on_activate() override;
    void on_async_result(std::uint64_t request_id, Result<Json> result) override;
    void on_display_lost() override;
    void on_page_gone(const std::string& webview_label, PageGeneration page) override;

    // Internal: window-event listeners of WebviewWindow.
    ListenerId add_window_listener(std::string label,
                                   std::function<void(const WindowEvent&)> listener);

    // Hooks of the system-wide hotkey and deep-link services, set by those services.
    std::function<void(App&, const Shortcut&, ShortcutState)> shortcut_handler;
    std::function<void(App&, const std::string& json_text)> deep_link_announcement_handler;
    // Set by the single-instance service.
    std::function<void(App&)> activate_handler;

  private:
    // The services' work at exit (on_exit), in their order.
    void run_exit_work();
    friend class Builder;
    App() = default;
    void dispatch(Invoke& invoke);
    void answer_page(PageRequest& request, Result<Json> result);
    void dispatch_page_call(PageRequest request, Result<PageCall> call, bool long_call);
    // Takes a piece of a long call: true once `request` holds the whole call, which it then
    // is; otherwise the piece has been answered.
    bool add_call_piece(PageRequest& request);
    struct PiecedCall;
    void drop_pieced_call(std::map<std::string, PiecedCall, std::less<>>::iterator& call);
    void read_off_thread(PageRequest request);
    void on_call_read(std::uint64_t id, Result<PageCall> call);
    // Runs `job` on the worker thread (started on first use), and `task` on the UI thread if
    // this App still exists by then; the second is safe from the worker.
    void off_ui_thread(std::function<void()> job);
    void on_ui_thread(std::function<void()> task);
    void deliver_to_pages(std::string_view window_label, const Event& event);
    friend class WebviewWindow;
    Status set_own_menu(const std::string& window_label, MenuHandle menu);
    Status create_backend();

    struct NativeListener {
        std::string event;
        std::function<void(const Event&)> fn;
    };
    struct PageListener {
        std::string window_label;
        std::string webview_label;
        std::string event;
        std::uint64_t handler;  // the page-side handler id
        PageGeneration page = 0;
    };
    struct Pending {
        std::function<void(Result<Json>)> done;
        std::optional<PageRef> page;
    };
    struct WindowListener {
        std::string label;
        std::function<void(const WindowEvent&)> fn;
    };
    struct Tray {
        std::string id;
        std::function<void(App&, const std::string&)> on_menu;
        std::function<void(App&, const TrayEvent&)> on_event;
    };

    Context context_;
    ManagedState state_;
    std::vector<Service> services_;
    CommandHandler command_handler_;
    SetupHook setup_;
    BackendFactory backend_factory_;
    std::unique_ptr<Backend> backend_;
    std::map<std::string, PluginCommand, std::less<>> commands_;
    // Native, page, window and menu listeners share one id counter, so that unlisten can
    // find an id in whichever registry holds it.
    ListenerIds listener_ids_;
    Listeners<NativeListener> native_listeners_{listener_ids_};
    Listeners<PageListener> page_listeners_{listener_ids_};
    Listeners<WindowListener> window_listeners_{listener_ids_};
    Listeners<std::function<void(App&, const std::string&)>> menu_listeners_{listener_ids_};
    std::vector<Tray> trays_;
    // The windows' own menu bars, by window label.
    std::map<std::string, MenuHandle, std::less<>> own_menus_;
    std::map<std::uint64_t, Pending> pending_;
    Listeners<std::function<void(App&, const std::string&, PageGeneration)>> page_gone_listeners_;
    std::uint64_t next_request_ = 1;
    // Long page calls while the worker reads their text, by id, in arrival order; the means
    // to answer them stay here, on the UI thread.
    std::map<std::uint64_t, PageRequest> reading_;
    std::uint64_t next_reading_ = 1;
    // Long calls coming in pieces, by web view; a page's bridge sends one at a time.
    struct PiecedCall {
        std::uint64_t call = 0;
        PageGeneration page = 0;
        std::size_t length = 0;  // of the whole call text
        std::string text;        // the pieces so far
    };
    std::map<std::string, PiecedCall, std::less<>> pieced_;
    // The length of the long calls' text held for the worker and of the calls coming in
    // pieces (kMaxPageCallTextInFlight).
    std::size_t reading_text_ = 0;
    // Answers the worker is writing as text, by id.
    std::map<std::uint64_t, std::function<void(std::string)>> writing_;
    std::uint64_t next_writing_ = 1;
    // Lets work that comes back through Backend::post see whether the App still exists.
    std::shared_ptr<char> alive_ = std::make_shared<char>();

    // Last, so that it is destroyed first: its thread may still be handing work back.
    std::unique_ptr<JobThread> worker_;
};

class Builder {
  public:
    Builder() = default;
    Builder& plugin(Service service);
    template <class T>
    Builder& manage(T value) {
        pending_state_.push_back([v = std::make_shared<T>(std::move(value))](App& app) mutable {
            app.manage(std::move(*v));
        });
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& backend(BackendFactory factory);
    // Builds the application object, initialising the services in registration order. The
    // context is made just before the first service that needs the backend: a launch that a
    // service ends before that (one handed over to the running instance) never makes it.
    Result<std::unique_ptr<App>> build(const std::function<Result<Context>()>& make_context);
    Result<std::unique_ptr<App>> build(Context context);

  private:
    std::vector<Service> services_;
    std::vector<std::function<void(App&)>> pending_state_;
    CommandHandler handler_;
    SetupHook setup_;
    BackendFactory factory_;
};

// Page bridge contract: a page listener registered through "plugin:event|listen" with
// {"event": <name>, "handler": <page handler id>} receives each event by the script
//   window.__CORVALA__.__deliver(<handler id>, <name>, <listener id>, <payload as JSON text>)
// evaluated in its web view; the bridge calls the handler with {event, id, payload}, the
// payload read with JSON.parse.
std::string delivery_script(std::uint64_t handler, const Event& event);

}  // namespace corvala
