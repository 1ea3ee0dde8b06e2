// The GTK backend's event loop, windows and the desktop services it forwards to.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "shell/assets/assets.h"
#include "shell/gtk/backend_impl.h"

#include <glib-unix.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include "shell/gtk/compat.h"
#include "shell/gtk/pixbuf.h"

namespace corvala::gtk {
namespace {

// ---- the main loop ------------------------------------------------------------------------

struct Task {
    // The closure queued by post(). The idle source owns the Task from the moment it is queued,
    // and free_task deletes it.
    std::function<void()> fn;
};

// Returning G_SOURCE_REMOVE makes this a one-shot source. GLib then calls free_task, so the Task
// must not be deleted here as well.
gboolean run_task(gpointer data) {
    guarded("posted task", [&] { static_cast<Task*>(data)->fn(); });
    return G_SOURCE_REMOVE;
}

// The destroy notify of the idle source: it runs after the task has been dispatched, and also when
// the source is dropped without having run, so the closure is released either way.
void free_task(gpointer data) {
    delete static_cast<Task*>(data);
}

// Runs from the main loop, queued by quit(). gtk_main_quit needs a running loop, hence the check
// of the level first.
gboolean quit_loop(gpointer) {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// ---- pixels -------------------------------------------------------------------------------

int scale_of(const Window& window) {
    // GTK's integer scale for the window's monitor, kept at 1 or more because the conversions
    // below multiply and divide by it.
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window.window)));
}

// GTK measures in logical pixels, the backend interface in physical ones: 800 at scale 2 gives
// 1600. Negative input becomes 0, since the cast to unsigned would otherwise turn it into a huge
// size.
std::uint32_t to_physical(int logical, int scale) {
    return static_cast<std::uint32_t>(std::max(0, logical) * scale);
}

// The reverse of to_physical, rounded to the nearest whole pixel with halves going away from zero:
// 1001 at scale 2 is 500.5 and gives 501, and -101 gives -51. Positions may be negative, so
// nothing is clamped here; callers that need a size clamp it themselves.
int to_logical(double physical, int scale) {
    return static_cast<int>(std::lround(physical / scale));
}

// The inner size is the web view's area. GTK's window size includes the menu bar, so its height
// comes off before scaling: 800x630 with a 30 pixel bar at scale 2 gives 1600x1200. A window
// shorter than its bar gives a height of 0.
PhysicalSize inner_size_of(const Window& window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.window, &width, &height);
    const int scale = scale_of(window);
    return {to_physical(width, scale), to_physical(height - window.menu_bar_height, scale)};
}

// Unlike a size, a position may be negative (a monitor left of or above the origin), so it is
// scaled without to_physical and its clamp.
PhysicalPosition outer_position_of(const Window& window) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window.window, &x, &y);
    const int scale = scale_of(window);
    return {x * scale, y * scale};
}

// The context's icon is used when it has a width and its pixel data passes rgba_matches; in all
// other cases the icon built into the program takes its place.
Image icon_image(const Image& from_context) {
    if (from_context.width && rgba_matches(from_context)) return from_context;
    const auto icon = assets::default_window_icon();
    return Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

// The product mark in every size the project ships (desktop/icons), as PNG.
constexpr std::uint8_t kIcon16[] = {
#include "icon_16_png.inc"
};
constexpr std::uint8_t kIcon24[] = {
#include "icon_24_png.inc"
};
constexpr std::uint8_t kIcon32[] = {
#include "icon_32_png.inc"
};
constexpr std::uint8_t kIcon48[] = {
#include "icon_48_png.inc"
};
constexpr std::uint8_t kIcon64[] = {
#include "icon_64_png.inc"
};
constexpr std::uint8_t kIcon128[] = {
#include "icon_128_png.inc"
};
constexpr std::uint8_t kIcon256[] = {
#include "icon_256_png.inc"
};
constexpr std::span<const std::uint8_t> kShippedIcons[] = {kIcon16, kIcon24,  kIcon32, kIcon48,
                                                           kIcon64, kIcon128, kIcon256};

// The window's icons: every shipped size, so the desktop shows a drawn one wherever it needs
// (16 in a title bar, 48 or more in a task switcher) instead of scaling one. The context's
// icon alone when none of them decodes.
std::vector<GObjectPtr<GdkPixbuf>> load_window_icons(const Image& fallback) {
    std::vector<GObjectPtr<GdkPixbuf>> icons;
    for (std::span<const std::uint8_t> png : kShippedIcons) {
        // Null when gdk-pixbuf has no PNG loader. A size that fails here or while decoding is
        // skipped and the others are still tried.
        auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) continue;
        const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
        // The close call also finishes the decoding, so its result counts as much as that of the
        // write. A loader released without being closed makes gdk-pixbuf print a warning.
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);  // always closed
        if (!written || !closed) continue;
        // The loader owns this pixbuf and is released at the end of the iteration; retain takes a
        // reference of our own so that the image outlives it.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
            icons.push_back(retain(pixbuf));
    }
    // The fallback may fail to convert too. The list is then empty, and callers get no icons
    // instead of an error.
    if (icons.empty())
        if (auto pixbuf = pixbuf_of(fallback)) icons.push_back(std::move(pixbuf));
    return icons;
}

// The tray offers the installed theme icon (named as the application) and every shipped
// size wherever it shows the application's own picture.
void tell_application_icon(const Image& own, const std::vector<GObjectPtr<GdkPixbuf>>& icons,
                           const std::string& identifier) {
    std::vector<Image> sizes;
    for (const auto& icon : icons)
        if (Image image = image_of(icon.get()); image.width) sizes.push_back(std::move(image));
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const bool installed = theme && gtk_icon_theme_has_icon(theme, identifier.c_str());
    desktop::set_application_icon(own, installed ? identifier : "", std::move(sizes));
}

// Walking backwards and prepending keeps the order of the vector without searching for the list's
// end at each step. The list holds borrowed pointers and takes no references, so `icons` must
// outlive its use.
GListPtr icon_list(const std::vector<GObjectPtr<GdkPixbuf>>& icons) {
    GList* list = nullptr;
    for (auto it = icons.rbegin(); it != icons.rend(); ++it)
        list = g_list_prepend(list, it->get());
    return GListPtr(list);
}

// The work area of the monitor the window is on; before it is shown, of the primary one.
std::optional<GdkRectangle> work_area_of(const Window& window) {
    // The monitor is looked up in three steps: the one under the window, the primary one, then the
    // first in the list. GDK may report no primary monitor, as on Wayland, which is why the last
    // step exists.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window)))
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // An empty area would shrink the minimum size to nothing. With nullopt, apply_min_size leaves
    // the configured minimum unclamped.
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return area;
}

// What the frame around a shown window adds to it; nothing before it shows.
Extent shown_frame(const Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window.window))) return {};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {std::max(0, frame.width - gdk_window_get_width(gdk)),
            std::max(0, frame.height - gdk_window_get_height(gdk))};
}

// Describes a monitor in physical pixels: 1920x1080 at x 1920 with scale 2 becomes 3840x2160 at x
// 3840. `index` counts from 0 and serves only the substitute name, so a first monitor without a
// model is called "Monitor 1".
Monitor monitor_of(GdkMonitor* monitor, int index) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor out;
    const char* model = gdk_monitor_get_model(monitor);
    out.name = model && *model ? model : "Monitor " + std::to_string(index + 1);
    out.position = {geometry.x * scale, geometry.y * scale};
    out.size = {to_physical(geometry.width, scale), to_physical(geometry.height, scale)};
    out.scale_factor = scale;
    return out;
}

// ---- window signals -----------------------------------------------------------------------

void report(Window& window, const WindowEvent& event) {
    // The host is null once the backend is being destroyed; events that come in then are dropped.
    if (window.backend->host) window.backend->host->on_window_event(window.label, event);
}

gboolean report_move(gpointer data) {
    guarded("move", [&] {
        auto& window = *static_cast<Window*>(data);
        // This source ends when the callback returns. Clearing the id first keeps on_configure and
        // window_destroyed from removing a source that no longer exists, or another one that was
        // given the same id.
        window.move_timer = 0;
        const PhysicalPosition position = outer_position_of(window);
        // A window that moved and came back within the delay is where it was last reported, so
        // there is nothing to tell.
        if (window.last_position == position) return;
        // Stored before the report, so that a listener that causes another configure event is
        // compared with the new position.
        window.last_position = position;
        WindowEvent event;
        event.kind = WindowEvent::Kind::Moved;
        event.position = position;
        report(window, event);
    });
    return G_SOURCE_REMOVE;
}

// Moves are reported once the position has settled for a moment: the window manager
// places a window it maximises in more than one step, and each intermediate position
// would otherwise count as a move of its own (the window state keeps the position
// before the most recent move to restore an un-maximised window to).
constexpr guint kMoveSettleMs = 100;

// Copies GDK's state bits into the cached flags that the is_... queries answer from. It replaces
// what set_fullscreen and set_always_on_top have written in advance, so a request the window
// manager refused is corrected here.
void take_state(Window& window, GdkWindowState now) {
    window.minimized = now & GDK_WINDOW_STATE_ICONIFIED;
    window.maximized = now & GDK_WINDOW_STATE_MAXIMIZED;
    window.fullscreen = now & GDK_WINDOW_STATE_FULLSCREEN;
    window.always_on_top = now & GDK_WINDOW_STATE_ABOVE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    guarded("configure", [&] {
        auto& window = *static_cast<Window*>(data);
        // The limit depends on the work area of the current monitor. The call is cheap when
        // nothing changed, because apply_min_size compares with the values it applied last.
        apply_min_size(window);  // it may be on another monitor now
        // On Wayland the new size comes before the state event of the same change (a
        // maximise): the listeners of this resize must already see the new state.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window)))
            take_state(window, gdk_window_get_state(gdk));
        const PhysicalSize size = inner_size_of(window);
        // Each further move restarts the delay: events at 0, 50 and 90 ms lead to one report at
        // about 190 ms. last_position is left alone here, as report_move needs the old value to
        // compare with.
        if (window.last_position != outer_position_of(window)) {
            if (window.move_timer) g_source_remove(window.move_timer);
            window.move_timer = g_timeout_add(kMoveSettleMs, report_move, &window);
        }
        // Configure events also arrive for plain moves, so a size is reported only when it differs
        // from the last one. Storing it before the report keeps a nested event from reporting it
        // twice.
        if (window.last_size != size) {
            window.last_size = size;
            WindowEvent event;
            event.kind = WindowEvent::Kind::Resized;
            event.size = size;
            report(window, event);
        }
    });
    // FALSE lets GTK go on with its own handling of the event, which it needs to lay out the
    // window.
    return FALSE;
}

// Shown for the first time: on X11 the window manager's frame is known now. A window that
// with it does not fit the work area after all (a frame larger than the estimate) gives way.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    guarded("map", [&] {
        auto& window = *static_cast<Window*>(data);
        if (!window.fit_pending) return;
        window.fit_pending = false;
        // Centred once: a later change of the size hints would centre it again, as if it
        // had no frame.
        gtk_window_set_position(window.window, GTK_WIN_POS_NONE);
        if (compat::is_wayland(gtk_widget_get_display(GTK_WIDGET(window.window))) ||
            window.maximized || window.fullscreen)
            return;
        auto area = work_area_of(window);
        if (!area) return;
        int width = 0, height = 0;
        gtk_window_get_size(window.window, &width, &height);
        const Extent fitted =
            fit_in_area({width, height}, {area->width, area->height}, shown_frame(window));
        if (fitted != Extent{width, height})
            gtk_window_resize(window.window, fitted.width, fitted.height);
        // Placed before its frame was known (centred as if it had none), the frame may stand
        // out of the area: moved in just far enough.
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window.window)), &frame);
        const Extent border = shown_frame(window);
        const int x = slide_into(frame.x, fitted.width + border.width, area->x, area->width);
        const int y = slide_into(frame.y, fitted.height + border.height, area->y, area->height);
        if (x != frame.x || y != frame.y) gtk_window_move(window.window, x, y);
    });
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    guarded("window state", [&] {
        auto& window = *static_cast<Window*>(data);
        // The flags are updated before the report, so a listener that asks is_minimized or
        // is_maximized gets the new answer. A change of the "above" bit alone updates its flag but
        // is not reported.
        take_state(window, state->new_window_state);
        // A minimise (and its undoing) reaches listeners as a resize.
        if (state->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                   GDK_WINDOW_STATE_FULLSCREEN)) {
            WindowEvent event;
            event.kind = WindowEvent::Kind::Resized;
            // last_size is not touched: if the state change also alters the size, on_configure
            // still sees a difference and reports the final size.
            event.size = inner_size_of(window);
            report(window, event);
        }
    });
    return FALSE;
}

// Serves both focus-in-event and focus-out-event; focus->in tells them apart.
gboolean on_focus_change(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    guarded("focus", [&] {
        auto& window = *static_cast<Window*>(data);
        const bool focused = focus->in != 0;
        // Focus events that repeat the known state are dropped, so listeners see real changes.
        if (window.focused == focused) return;
        window.focused = focused;
        WindowEvent event;
        event.kind = WindowEvent::Kind::Focused;
        event.focused = focused;
        report(window, event);
    });
    return FALSE;
}

// A press of the user: a mouse button on the web view (which takes those events before they
// reach the window) or a key in the window. Counted, never consumed.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
    guarded("input", [&] {
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) {
            auto& window = *static_cast<Window*>(data);
            window.backend->note_user_input();
            probe_page(window);
        }
    });
    return FALSE;
}

// Announces the close before it happens. After FALSE, GTK destroys the window, and the destroy
// signal brings control to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    guarded("close", [&] {
        WindowEvent event;
        event.kind = WindowEvent::Kind::CloseRequested;
        report(*static_cast<Window*>(data), event);
    });
    return FALSE;  // closing is not intercepted
}

// The last signal handled for a window: window_destroyed frees the record, so `window` must not be
// used after that call.
void on_destroy(GtkWidget*, gpointer data) {
    guarded("destroy", [&] {
        auto& window = *static_cast<Window*>(data);
        window.backend->window_destroyed(window);
    });
}

// The event carries no factor; a listener reads the new one through scale_factor().
void on_scale_change(GObject*, GParamSpec*, gpointer data) {
    guarded("scale", [&] {
        WindowEvent event;
        event.kind = WindowEvent::Kind::ScaleFactorChanged;
        report(*static_cast<Window*>(data), event);
    });
}

// The window's background, the menu bar, and the site bar: amber, unlike anything of the
// product's. The window is the loading page's dark whatever the theme; the menu bar above the
// web view draws the theme's own background under the theme's own text colour, so it reads
// under any theme (light, dark, high contrast, one without a dark variant) instead of putting
// a light theme's dark text on the window's dark.
// A thin teal progress line lies over the top of the web view while a main-frame load is
// pending.
const char* kWindowCss =
    "window.corvala-window { background-color: #0A0A0A; }"
    "window.corvala-window menubar { background-color: @theme_bg_color;"
    " color: @theme_fg_color; }"
    ".corvala-site-bar { background-color: #2a2110; padding: 6px 12px; }"
    ".corvala-site-bar label { color: #fcd34d; }"
    ".corvala-site-bar button { background-image: none; background-color: #f59e0b;"
    " border: none; border-radius: 6px; box-shadow: none; padding: 4px 14px; }"
    ".corvala-site-bar button label { color: #111111; text-shadow: none; }"
    "progressbar.corvala-progress trough { min-height: 3px; border: none; padding: 0;"
    " background: transparent; box-shadow: none; }"
    "progressbar.corvala-progress progress { min-height: 3px; border: none; border-radius: 0;"
    " background: #0891b2; box-shadow: none; }";

// The two colours for a theme that names neither: GTK's own default theme's.
const char* kThemeColourFallbackCss =
    "@define-color theme_bg_color #f6f5f4; @define-color theme_fg_color #2e3436;";

// A monitor that was added, removed or resized can change the work area without any window getting
// a configure event, so all minimum sizes are worked out again.
void on_monitors_changed(GdkScreen*, gpointer data) {
    guarded("monitors", [&] {
        for (auto& [label, window] : static_cast<GtkBackend*>(data)->windows)
            apply_min_size(*window);
    });
}

}  // namespace

namespace {

// The frame to leave room for when sizing the window: the window manager's, once an X11
// window shows; else as large as desktops draw one. On Wayland the toolkit learns neither the
// compositor's frame nor the panels' place (the work area is the whole monitor): room for
// both.
Extent sizing_frame(const Window& window) {
    if (!compat::is_wayland(gtk_widget_get_display(GTK_WIDGET(window.window)))) {
        return gtk_widget_get_mapped(GTK_WIDGET(window.window)) ? shown_frame(window)
                                                                : kUnknownFrame;
    }
    return {kUnknownFrame.width + kUnknownPanels.width,
            kUnknownFrame.height + kUnknownPanels.height};
}

// The window's size for a web view of `content` with the menu bar, fitted to the work area.
Extent fitted_size(const Window& window, Extent content) {
    const Extent wanted{content.width, content.height + window.menu_bar_height};
    auto area = work_area_of(window);
    if (!area) return wanted;
    return fit_in_area(wanted, {area->width, area->height}, sizing_frame(window));
}

}  // namespace

void resize_fitted(Window& window, Extent content) {
    window.wanted_content = content;
    const Extent size = fitted_size(window, content);
    gtk_window_resize(window.window, std::max(1, size.width), std::max(1, size.height));
}

void apply_min_size(Window& window) {
    const GdkGeometry& wanted = window.min_geometry;
    if (wanted.min_width <= 0 && wanted.min_height <= 0) return;  // none configured
    Extent size{std::max(0, wanted.min_width),
                std::max(0, wanted.min_height) + window.menu_bar_height};
    // The frame a window manager draws around a mapped window counts against the area.
    if (auto area = work_area_of(window))
        size = fit_in_area(size, {area->width, area->height}, shown_frame(window));
    const int width = size.width;
    const int height = size.height;
    if (window.applied_min == std::pair{width, height}) return;
    window.applied_min = std::pair{width, height};
    GdkGeometry geometry{};
    geometry.min_width = width;
    geometry.min_height = height;
    gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// ---- lifetime -----------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    host = nullptr;  // the application object is going away: no more events
    if (GdkScreen* screen = gdk_screen_get_default())
        g_signal_handlers_disconnect_by_data(screen, this);
    auto remaining = std::move(windows);
    windows.clear();
    for (auto& [label, window] : remaining) {
        forget_page(*window);
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        gtk_widget_destroy(GTK_WIDGET(window->window));
    }
}

namespace {

// The displays GTK tried, for the message when none opens.
std::string display_names() {
    std::string names;
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        if (!names.empty()) names += ", ";
        names += std::string(variable) + "=" + value;
    }
    return names.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : names;
}

GtkBackend* watched_backend = nullptr;
std::thread::id ui_thread;

// The X server went away (Xlib calls this from the call that found the connection broken).
// GDK would end the process there with status 1 and no word. Instead the work of the exit
// runs from what is known, one line says what happened, and the status stays 1. Another
// thread's broken connection gives the UI thread, whose own call fails just as well, a moment
// to do that first.
void on_display_lost() {
    static std::atomic<bool> handling{false};
    GtkBackend* backend = watched_backend;
    if (std::this_thread::get_id() != ui_thread) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
    } else if (backend && !handling.exchange(true)) {
        backend->display_gone.store(true);
        if (backend->host) guarded("display lost", [&] { backend->host->on_display_lost(); });
    }
    std::fprintf(stderr, "corvala: the connection to the display %s was lost; Corvala ends\n",
                 backend ? backend->display_name.c_str() : "");
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

Status GtkBackend::init(BackendHost& backend_host, const Context& context) {
    // The application identifier names the window for the desktop: the program name is the
    // Wayland app id and, on X11, both parts of WM_CLASS. Docks and portals match it against
    // the desktop entry's file name and its StartupWMClass.
    product_name = context.config.product_name;
    identifier = context.config.identifier;
    origins = context.config.origins;
    g_set_prgname(identifier.c_str());
    g_set_application_name(product_name.c_str());
    desktop::settle_session_bus_address();  // before GTK or GIO looks for a bus
    keep_web_processes_off_synchronous_portals();
    sandbox_probe = start_sandbox_probe();
    if (!gtk_init_check(nullptr, nullptr)) {
        (void)finish_sandbox_probe(sandbox_probe, 0);
        return make_exit_error("cannot open display: " + display_names(), 1);
    }
    // By default GDK capitalises the program name for the class. Set after the initialisation,
    // so only GDK's hidden leader window keeps that one.
    gdk_set_program_class(identifier.c_str());
    host = &backend_host;
    default_icon = icon_image(context.default_window_icon);
    if (GdkDisplay* display = gdk_display_get_default())
        display_name = gdk_display_get_name(display);
    watched_backend = this;
    ui_thread = std::this_thread::get_id();
    compat::on_x_display_lost(on_display_lost);

    if (GtkSettings* gtk_settings = gtk_settings_get_default())
        g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kWindowCss, -1, nullptr);
    theme_colour_fallback = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(theme_colour_fallback.get(), kThemeColourFallbackCss, -1,
                                    nullptr);
    if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // Below every theme: a colour the theme names wins.
        gtk_style_context_add_provider_for_screen(screen,
                                                  GTK_STYLE_PROVIDER(theme_colour_fallback.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_FALLBACK);
    }
    window_icons = load_window_icons(default_icon);
    gtk_window_set_default_icon_list(icon_list(window_icons).get());
    tell_application_icon(default_icon, window_icons, identifier);
    if (GdkScreen* screen = gdk_screen_get_default())
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);

    if (auto web = setup_web(*this, context.config); !web) return web;

    desktop::Events events;
    events.tray_event = [this](const TrayEvent& event) {
        if (host) host->on_tray_event(event);
    };
    events.menu_event = [this](const std::string& id) {
        if (auto kind = predefined_from_tray_id(id)) {
            run_predefined(*kind, windows.empty() ? std::string() : windows.begin()->first);
        } else if (host) {
            host->on_menu_event(id);
        }
    };
    events.shortcut = [this](const Shortcut& shortcut, ShortcutState state) {
        if (host) host->on_shortcut(shortcut, state);
    };
    events.deep_link_announcement = [this](const std::string& json_text) {
        if (host) host->on_deep_link_announcement(json_text);
    };
    events.activation_token = [this](const ActivationToken& token) {
        if (!token.startup_id.empty() || !token.xdg_token.empty()) set_activation_token(token);
    };
    events.activate = [this] {
        if (host) host->on_activate();
    };
    return desktop::start(std::move(events), identifier, product_name,
                          context.config.users_cache_home);
}

namespace {

// g_unix_signal_add delivers the signal from the main loop, not in signal context, so ordinary
// code such as quit() may run here.
gboolean on_end_signal(gpointer data) {
    (void)static_cast<GtkBackend*>(data)->quit(0);
    return G_SOURCE_REMOVE;  // a second signal ends the process the hard way
}

}  // namespace

int GtkBackend::run(std::function<void()> on_ready) {
    running = true;
    // The end of the session (or Ctrl+C in a terminal) ends the client the normal way, so
    // the work done at exit, such as writing the window-state file, still happens.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, on_end_signal, this);
    // Before the loop dispatches anything else.
    if (on_ready) guarded("start", [&] { on_ready(); });
    gtk_main();
    running = false;
    end_web_processes(*this);
    desktop::close_portal_session();
    return exit_code.load();
}

Status GtkBackend::quit(int code) {
    // Stored before the loop is asked to end, so run() finds it afterwards. When quit() is called
    // more than once before that, the last code wins.
    exit_code.store(code);
    g_idle_add_full(G_PRIORITY_DEFAULT, quit_loop, nullptr, nullptr);
    return {};
}

// Queues the task for the main loop; g_idle_add_full may be called from any thread. The default
// priority puts it ahead of GTK's redraws and of real idle work.
void GtkBackend::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
}

// ---- windows ------------------------------------------------------------------------------

Result<Window*> GtkBackend::find(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return make_error("window not found: " + std::string(label));
    return it->second.get();
}

// Finds the record by comparing view pointers; null when the view belongs to no window in the map,
// which callers have to expect.
Window* GtkBackend::window_of(WebKitWebView* view) {
    for (auto& [label, window] : windows)
        if (window->view == view) return window.get();
    return nullptr;
}

void GtkBackend::window_destroyed(Window& window) {
    if (window.move_timer) g_source_remove(window.move_timer);
    forget_page(window);
    g_signal_handlers_disconnect_by_data(window.window, &window);
    if (window.view) g_signal_handlers_disconnect_by_data(window.view, &window);
    const std::string label = window.label;
    windows.erase(label);  // `window` is gone from here on
    if (host) {
        WindowEvent event;
        event.kind = WindowEvent::Kind::Destroyed;
        host->on_window_event(label, event);
    }
}

void GtkBackend::connect_window_signals(Window& window) {
    GtkWidget* widget = GTK_WIDGET(window.window);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &window);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &window);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), &window);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), &window);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), &window);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &window);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &window);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_change), &window);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_user_input), &window);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_user_input), &window);
    g_signal_connect(window.view, "touch-event", G_CALLBACK(on_user_input), &window);
}

Status GtkBackend::create_window(const WindowConfig& config) {
    if (config.label.empty()) return make_error("a window needs a label");
    if (windows.count(config.label)) return make_error("window exists: " + config.label);
    auto record = std::make_unique<Window>();
    Window& window = *record;
    window.backend = this;
    window.label = config.label;
    window.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* widget = GTK_WIDGET(window.window);
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "corvala-window");
    gtk_window_set_title(window.window, config.title.c_str());
    gtk_window_set_role(window.window, config.label.c_str());
    window.wanted_content = {static_cast<int>(std::lround(config.width)),
                             static_cast<int>(std::lround(config.height))};
    const Extent size = fitted_size(window, window.wanted_content);
    gtk_window_set_default_size(window.window, size.width, size.height);
    window.min_geometry.min_width = static_cast<int>(std::lround(config.min_width));
    window.min_geometry.min_height = static_cast<int>(std::lround(config.min_height));
    apply_min_size(window);
    if (config.center) gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window.window, config.resizable);
    gtk_window_set_deletable(window.window, config.closable);
    gtk_window_set_decorated(window.window, config.decorations);
    gtk_window_set_icon_list(window.window, icon_list(window_icons).get());

    window.accel_group = adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window.window, window.accel_group.get());
    window.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.box));

    window.view = create_web_view(*this, window);
    watch_page(window);
    const GdkRGBA background{config.background_rgba[0] / 255.0, config.background_rgba[1] / 255.0,
                             config.background_rgba[2] / 255.0, config.background_rgba[3] / 255.0};
    webkit_web_view_set_background_color(window.view, &background);
    // The web view under an overlay that holds the progress line, shown only while a
    // main-frame load is pending (liveness.cpp); pointer events pass through it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(window.view));
    window.progress = gtk_progress_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(window.progress), "corvala-progress");
    gtk_widget_set_valign(window.progress, GTK_ALIGN_START);
    gtk_widget_set_no_show_all(window.progress, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window.progress);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), window.progress, TRUE);
    gtk_box_pack_end(window.box, overlay, TRUE, TRUE, 0);
    // Right above the web view, below any menu bar.
    gtk_box_pack_end(window.box, create_site_bar(window), FALSE, FALSE, 0);
    gtk_widget_show_all(GTK_WIDGET(window.box));
    gtk_widget_grab_focus(GTK_WIDGET(window.view));

    connect_window_signals(window);
    windows.emplace(config.label, std::move(record));
    webkit_web_view_load_uri(window.view, resolve_start_url(origins, config.url).c_str());
    return {};
}

bool GtkBackend::has_window(std::string_view label) {
    return !display_gone.load() && windows.find(label) != windows.end();
}

std::vector<std::string> GtkBackend::window_labels() {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows)
        labels.push_back(label);
    return labels;
}

// Looks up the function's `label` parameter and binds `name` to the window, or returns the lookup
// error from the enclosing function. It declares found_, so it can be used once per scope, and the
// last line has no semicolon because the use supplies it.
#define CORVALA_WITH_WINDOW(name)       \
    auto found_ = find(label);          \
    if (!found_) return found_.error(); \
    Window& name = **found_

Status GtkBackend::show(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    // GTK maps a window that was hidden while minimised minimised again, and that new
    // minimise would reach the hide-when-minimised listener as a fresh event and hide it at
    // once. A hidden window therefore comes back in its normal state.
    if (!gtk_widget_get_visible(GTK_WIDGET(window.window))) gtk_window_deiconify(window.window);
    gtk_widget_show(GTK_WIDGET(window.window));
    return {};
}

Status GtkBackend::hide(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    gtk_widget_hide(GTK_WIDGET(window.window));
    return {};
}

Status GtkBackend::close(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    // GTK sends the delete event later from the main loop, as if the user had pressed the close
    // button. The window still exists when this returns; CloseRequested and Destroyed follow.
    gtk_window_close(window.window);
    return {};
}

Status GtkBackend::minimize(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    // A request to the window manager. is_minimized answers from the cached flag, so it can still
    // say false until the state event arrives; maximize and its reverse work the same way.
    gtk_window_iconify(window.window);
    return {};
}

Status GtkBackend::unminimize(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    gtk_window_deiconify(window.window);
    return {};
}

Status GtkBackend::maximize(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    gtk_window_maximize(window.window);
    return {};
}

Status GtkBackend::unmaximize(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    gtk_window_unmaximize(window.window);
    return {};
}

// Keeps the token for the next set_focus. An earlier one that was never used has its startup
// notification ended first, as nothing else would do so once it is overwritten.
void GtkBackend::set_activation_token(const ActivationToken& token) {
    if (activation_token) compat::end_startup_notification(activation_token->startup_id);
    activation_token = token;
}

Status GtkBackend::set_focus(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    // A token is good for one activation, so the exchange empties the member while taking it. The
    // next call without a new token goes by time stamps instead.
    if (auto token = std::exchange(activation_token, std::nullopt)) {
        compat::present_with_token(window.window, token->startup_id, token->xdg_token);
        return {};
    }
    guint32 time = gtk_get_current_event_time();
    if (time == GDK_CURRENT_TIME) {
        // Without an event to go by, the X server's time keeps focus stealing prevention
        // from refusing the request.
        time = compat::server_time(gtk_widget_get_window(GTK_WIDGET(window.window)));
    }
    gtk_window_present_with_time(window.window, time);
    return {};
}

Result<bool> GtkBackend::is_minimized(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return window.minimized;
}

Result<bool> GtkBackend::is_maximized(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return window.maximized;
}

Result<bool> GtkBackend::is_fullscreen(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return window.fullscreen;
}

Result<bool> GtkBackend::is_decorated(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return gtk_window_get_decorated(window.window) != FALSE;
}

Result<bool> GtkBackend::is_visible(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return gtk_widget_get_visible(GTK_WIDGET(window.window)) != FALSE;
}

Result<bool> GtkBackend::is_focused(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    // Asks GTK directly; the window's `focused` field is there for on_focus_change to detect
    // repeats.
    return gtk_window_is_active(window.window) != FALSE;
}

Result<bool> GtkBackend::is_always_on_top(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return window.always_on_top;
}

Status GtkBackend::set_fullscreen(std::string_view label, bool on) {
    CORVALA_WITH_WINDOW(window);
    if (on) {
        gtk_window_fullscreen(window.window);
    } else {
        gtk_window_unfullscreen(window.window);
    }
    // The state event confirms it later; queries until then answer what was asked.
    window.fullscreen = on;
    return {};
}

Status GtkBackend::set_always_on_top(std::string_view label, bool on) {
    CORVALA_WITH_WINDOW(window);
    gtk_window_set_keep_above(window.window, on);
    // As in set_fullscreen, queries answer with the requested value until the next state event
    // confirms or corrects it.
    window.always_on_top = on;
    return {};
}

Status GtkBackend::set_decorations(std::string_view label, bool on) {
    CORVALA_WITH_WINDOW(window);
    gtk_window_set_decorated(window.window, on);
    return {};
}

Status GtkBackend::set_title(std::string_view label, std::string_view title) {
    CORVALA_WITH_WINDOW(window);
    // GTK needs a terminated string, which a string_view does not promise, hence the copy.
    gtk_window_set_title(window.window, std::string(title).c_str());
    return {};
}

Result<std::string> GtkBackend::title(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    const char* text = gtk_window_get_title(window.window);
    return std::string(text ? text : "");
}

Result<PhysicalSize> GtkBackend::inner_size(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return inner_size_of(window);
}

Result<PhysicalSize> GtkBackend::outer_size(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    const int scale = scale_of(window);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window));
    // Before the window is realised there is no GDK window and no frame to measure. GTK's own
    // size, menu bar included, is the closest answer.
    if (!gdk) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window.window, &width, &height);
        return PhysicalSize{to_physical(width, scale), to_physical(height, scale)};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
}

Result<PhysicalPosition> GtkBackend::inner_position(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    const int scale = scale_of(window);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window));
    if (!gdk) return outer_position_of(window);
    int x = 0;
    int y = 0;
    // The origin is the top left corner inside the window manager's frame; the web view starts
    // below the menu bar. An origin of (100, 80) with a 30 pixel bar at scale 2 gives (200, 220).
    gdk_window_get_origin(gdk, &x, &y);
    return PhysicalPosition{x * scale, (y + window.menu_bar_height) * scale};
}

Result<PhysicalPosition> GtkBackend::outer_position(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return outer_position_of(window);
}

Status GtkBackend::set_inner_size(std::string_view label, PhysicalSize size) {
    CORVALA_WITH_WINDOW(window);
    const int scale = scale_of(window);
    resize_fitted(window, {std::max(1, to_logical(size.width, scale)),
                           std::max(1, to_logical(size.height, scale))});
    return {};
}

Status GtkBackend::set_outer_position(std::string_view label, PhysicalPosition position) {
    CORVALA_WITH_WINDOW(window);
    const int scale = scale_of(window);
    gtk_window_move(window.window, to_logical(position.x, scale), to_logical(position.y, scale));
    return {};
}

Result<double> GtkBackend::scale_factor(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return static_cast<double>(scale_of(window));
}

// The answer is the application's own dark preference, set in init(), not the theme chosen on the
// desktop.
Result<Theme> GtkBackend::theme(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window.window)),
                 "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? Theme::Dark : Theme::Light;
}

Status GtkBackend::start_dragging(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return make_error("no pointer to drag with");
    int x = 0;
    int y = 0;
    // Root coordinates in logical pixels, as gtk_window_begin_move_drag expects them, so they are
    // not scaled. The 1 passed there is the primary mouse button, which the drag assumes to be
    // held.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window.window, 1, x, y, gtk_get_current_event_time());
    return {};
}

Status GtkBackend::set_progress_bar(std::string_view label, const ProgressBarState& state) {
    // The label is checked so that an unknown window gives an error, but the progress itself is
    // passed on without a window.
    CORVALA_WITH_WINDOW(window);
    (void)window;
    return desktop::set_progress(state);
}

bool GtkBackend::can_position_windows() {
    // Wayland gives clients no way to place their top-level windows, so set_outer_position has no
    // effect there.
    return !compat::is_wayland(gdk_display_get_default());
}

// ---- web view -----------------------------------------------------------------------------

Status GtkBackend::eval(std::string_view label, std::string_view script) {
    CORVALA_WITH_WINDOW(window);
    compat::evaluate_script(window.view, std::string(script));
    return {};
}

Status GtkBackend::load_url(std::string_view label, std::string_view url) {
    CORVALA_WITH_WINDOW(window);
    load_from_outside(window, url);
    return {};
}

Result<std::string> GtkBackend::document_origin(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    return window.document_origin;
}

Status GtkBackend::navigate(std::string_view label, std::string_view script, std::string_view url) {
    CORVALA_WITH_WINDOW(window);
    navigate_page(window, std::string(script), std::string(url));
    return {};
}

Status GtkBackend::set_zoom(std::string_view label, double factor) {
    CORVALA_WITH_WINDOW(window);
    // NaN needs the isfinite test, as it would pass the comparison with 0. A factor of 1 is the
    // normal size.
    if (!std::isfinite(factor) || factor <= 0) return make_error("invalid zoom factor");
    webkit_web_view_set_zoom_level(window.view, factor);
    return {};
}

Status GtkBackend::toggle_devtools(std::string_view label) {
    CORVALA_WITH_WINDOW(window);
    WebKitSettings* view_settings = webkit_web_view_get_settings(window.view);
    // WebKit offers the inspector only with this setting on, so it is switched on before the
    // inspector is used and stays on afterwards.
    webkit_settings_set_enable_developer_extras(view_settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window.view);
    if (window.devtools_open) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    window.devtools_open = !window.devtools_open;
    return {};
}

void GtkBackend::run_predefined(PredefinedItem kind, const std::string& window_label) {
    // Handled before the window lookup, so that quitting works with no window or an unknown label.
    // The other items need a window and do nothing without one.
    if (kind == PredefinedItem::Quit) {
        (void)quit(0);
        return;
    }
    auto found = find(window_label);
    if (!found) return;
    Window& window = **found;
    const char* command = nullptr;
    switch (kind) {
        case PredefinedItem::Undo:
            command = WEBKIT_EDITING_COMMAND_UNDO;
            break;
        case PredefinedItem::Redo:
            command = WEBKIT_EDITING_COMMAND_REDO;
            break;
        case PredefinedItem::Cut:
            command = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case PredefinedItem::Copy:
            command = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case PredefinedItem::Paste:
            command = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case PredefinedItem::SelectAll:
            command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
        case PredefinedItem::Minimize:
            // Acts on the window, not on the page, so it returns without going on to the editing
            // command.
            gtk_window_iconify(window.window);
            return;
        case PredefinedItem::Separator:
        case PredefinedItem::Quit:
            return;
    }
    // WebKit applies the command to whatever is focused or selected in the page, as the matching
    // key press would.
    if (command) webkit_web_view_execute_editing_command(window.view, command);
}

// ---- monitors and the pointer ---------------------------------------------------------------

Result<std::vector<Monitor>> GtkBackend::monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display");
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    // A monitor that vanished since the count was taken comes back null and is skipped. The others
    // keep their own index, so substitute names agree with those of primary_monitor.
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            out.push_back(monitor_of(monitor, i));
    return out;
}

Result<Monitor> GtkBackend::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    int index = 0;
    // GDK may name no primary monitor, for instance on Wayland; the first one stands in.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return make_error("no monitor");
    // Finds the monitor's place in the list, which monitor_of needs for the substitute name.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
    return monitor_of(monitor, index);
}

Result<PhysicalPosition> GtkBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return make_error("no pointer");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer's position is in logical pixels and is scaled by the factor of the monitor it is
    // on: (500, 300) at scale 2 gives (1000, 600). Without a monitor the factor is 1.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

// ---- desktop services -----------------------------------------------------------------------

void GtkBackend::register_shortcut(const Shortcut& shortcut, std::function<void(Status)> done) {
    // A Wayland compositor gives keys to the focused client only: there the desktop portal
    // binds the shortcut, and asks the user when it wants to.
    if (compat::is_wayland(gdk_display_get_default()))
        return desktop::bind_portal_shortcut(shortcut, std::move(done));
    // Here `done` runs before this function returns, while the portal may answer later. Callers
    // must cope with both.
    done(desktop::register_shortcut(shortcut));
}

Status GtkBackend::set_sleep_inhibited(bool inhibited) {
    return desktop::set_sleep_inhibited(inhibited);
}

Status GtkBackend::open_url(std::string_view url) {
    return desktop::open_url(url);
}

void GtkBackend::note_user_input(std::string origin) {
    input = UserInput{input.serial + 1, 0, std::move(origin)};
    input_time_us = g_get_monotonic_time();
}

UserInput GtkBackend::last_input() const {
    UserInput now = input;
    now.age_ms = (g_get_monotonic_time() - input_time_us) / 1000;
    return now;
}

bool GtkBackend::take_user_gesture(std::string_view origin) {
    return take_gesture(gesture_gate, last_input(), origin);
}

void GtkBackend::note_user_activation(std::string_view webview_label) {
    // Each window holds one web view with the window's label.
    auto window = find(webview_label);
    if (window) note_user_input((*window)->document_origin);
}

Status GtkBackend::reveal_item_in_dir(std::string_view path) {
    return desktop::reveal_item_in_dir(path);
}

void GtkBackend::clipboard_read_text(std::uint64_t request_id) {
    desktop::clipboard_read_text([this, request_id](Result<std::string> text) {
        if (!host) return;
        if (!text) return host->on_async_result(request_id, text.error());
        host->on_async_result(request_id, Json(std::move(text.value())));
    });
}

Status GtkBackend::clipboard_write_text(std::string_view text) {
    return desktop::clipboard_write_text(text);
}

void GtkBackend::notify(const Notification& notification, std::function<void(Status)> done) {
    desktop::notify(notification, std::move(done));
}

void GtkBackend::message_dialog(std::uint64_t request_id, const MessageDialog& dialog) {
    GtkWindow* parent = nullptr;
    // An unknown or empty parent label is not an error: the dialog then opens without a parent.
    if (auto window = find(dialog.parent_label)) parent = (*window)->window;
    // The result comes back through the callback, matched to its request by the id. The id is
    // captured by value because this call has returned by then.
    desktop::message_dialog(request_id, parent, dialog, [this, request_id](Result<Json> result) {
        if (host) host->on_async_result(request_id, std::move(result));
    });
}

void GtkBackend::file_dialog(std::uint64_t request_id, const FileDialog& dialog) {
    GtkWindow* parent = nullptr;
    if (auto window = find(dialog.parent_label)) parent = (*window)->window;
    desktop::file_dialog(request_id, parent, dialog, [this, request_id](Result<Json> result) {
        if (host) host->on_async_result(request_id, std::move(result));
    });
}

void GtkBackend::close_dialog(std::uint64_t request_id) {
    desktop::close_dialog(request_id);
}

#undef CORVALA_WITH_WINDOW

}  // namespace corvala::gtk

// The module's one exported symbol.
extern "C" __attribute__((visibility("default"))) corvala::Backend* corvala_create_gtk_backend() {
    // No exception may pass through a function with C linkage to its caller, so a failed
    // construction becomes null. The caller owns the object and still has to call init() on it
    // before run().
    try {
        return new corvala::gtk::GtkBackend();
    } catch (...) {
        return nullptr;
    }
}
