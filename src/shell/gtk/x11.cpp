#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <cstdlib>

#include "shell/gtk/compat.h"

namespace corvala::gtk::compat {

guint32 server_time(GdkWindow* window) {
    if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
    return GDK_CURRENT_TIME;
}

namespace {

// The X server time a launcher wrote into its startup id ("..._TIME<digits>").
guint32 time_of(const std::string& startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const char* digits = startup_id.c_str() + at + 5;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 10);
    if (end == digits || *end != '\0' || value == 0 || value > G_MAXUINT32) return GDK_CURRENT_TIME;
    return static_cast<guint32>(value);
}

}  // namespace

void present_with_token(GtkWindow* window, const std::string& startup_id,
                        const std::string& xdg_token) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GDK hands the display's id to the compositor's xdg-activation at the next focus
        // request without a timestamp.
        const std::string& token = xdg_token.empty() ? startup_id : xdg_token;
        if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return;
    }
    guint32 time = GDK_CURRENT_TIME;
    if (GDK_IS_X11_DISPLAY(display) && !startup_id.empty()) {
        // Sets _NET_STARTUP_ID and the user time the id carries; on a mapped window it also
        // sends the launcher's "remove" message (an unmapped one sends it when it maps).
        gtk_window_set_startup_id(window, startup_id.c_str());
        time = time_of(startup_id);
    }
    if (time == GDK_CURRENT_TIME) time = server_time(gtk_widget_get_window(GTK_WIDGET(window)));
    gtk_window_present_with_time(window, time);
}

void end_startup_notification(const std::string& startup_id) {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display) && !startup_id.empty())
        gdk_x11_display_broadcast_startup_message(display, "remove", "ID", startup_id.c_str(),
                                                  nullptr);
}

namespace {

void (*display_lost)() = nullptr;

int on_io_error(Display*) {
    if (display_lost) display_lost();
    ::_exit(1);
}

}  // namespace

void on_x_display_lost(void (*lost)()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    display_lost = lost;
    XSetIOErrorHandler(on_io_error);
}

}  // namespace corvala::gtk::compat
