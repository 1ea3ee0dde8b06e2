// Every difference between WebKitGTK and GTK releases the backend meets lives here.
// The build requires WebKitGTK 4.1 at 2.40 or newer (the request method, headers and body
// of custom-scheme requests); later additions are used when present.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string>

#include "shell/gtk/glib_holder.h"

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is required"
#endif

namespace corvala::gtk::compat {

// Runs a script in the page's main world without waiting for its result.
inline void evaluate_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Switches a web-engine feature on by its identifier; false when this release has no such
// feature (features are enabled by their defaults there).
inline bool enable_feature(WebKitSettings* settings, const char* identifier) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    const Owned<WebKitFeatureList, webkit_feature_list_unref> features(
        webkit_settings_get_all_features());
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            found = true;
            break;
        }
    }
    return found;
#else
    (void)settings;
    (void)identifier;
    return false;
#endif
}

// The download destination is a file URI in the 4.x API and a path in the 6.0 API.
inline void set_download_destination(WebKitDownload* download, const std::string& path) {
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uri) webkit_download_set_destination(download, uri.get());
}

// The download's file, as a path (empty before it has one).
inline std::string download_destination(WebKitDownload* download) {
    const gchar* uri = webkit_download_get_destination(download);
    const GCharPtr path(uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr);
    return path ? path.get() : "";
}

// Clipboard reads of the Async Clipboard API ask for permission since 2.42.
inline bool is_clipboard_permission_request(WebKitPermissionRequest* request) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    return WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
#else
    (void)request;
    return false;
#endif
}

// Whether the web view shows one of the engine's own dialogs over the page (a script's
// alert, confirm, prompt or "leave this page?" question, an authentication dialog): the page
// then waits for the person, it is not stuck. GTK 3's web view holds such a dialog as an
// internal child, which gtk_container_forall visits.
inline bool page_dialog_open(WebKitWebView* view) {
    bool open = false;
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer data) {
            if (gtk_widget_get_visible(child) && std::strstr(G_OBJECT_TYPE_NAME(child), "Dialog"))
                *static_cast<bool*>(data) = true;
        },
        &open);
    return open;
}

// Whether the display belongs to a Wayland session (where programs cannot place windows).
inline bool is_wayland(GdkDisplay* display) {
    return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

// The X server's current time for a window (GDK_CURRENT_TIME elsewhere). In x11.cpp, which
// alone sees the X11 headers and their macros.
guint32 server_time(GdkWindow* window);

// Presents `window` with a launch's token (x11.cpp): on X11 its startup id (the window gets
// _NET_STARTUP_ID and the launcher's startup notification ends), on Wayland its xdg-activation
// token (the startup id where it has none), so the desktop grants the focus.
void present_with_token(GtkWindow* window, const std::string& startup_id,
                        const std::string& xdg_token);
// Ends the startup notification of a launch whose id was not used to present a window (X11).
void end_startup_notification(const std::string& startup_id);
// On an X11 display, `lost` runs when the connection to the X server breaks (the server ended
// or went away), in place of GDK's silent exit; it must not return (x11.cpp).
void on_x_display_lost(void (*lost)());

}  // namespace corvala::gtk::compat
