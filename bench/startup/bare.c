/* The comparison program of the cold-start benchmark: a GTK 3 window with a WebKitGTK web
 * view on the same loading page (served from a custom scheme, read from BARE_PAGE), which
 * probes the remote origin and hands over to its start page. Nothing else. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gchar *page;
static gsize page_length;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *stream =
        g_memory_input_stream_new_from_data(g_memdup2(page, page_length), page_length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)page_length, "text/html");
    g_object_unref(stream);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (!g_file_get_contents(BARE_PAGE, &page, &page_length, NULL)) return 1;
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare-app", serve, NULL, NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget *view = webkit_web_view_new_with_context(context);
    WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
