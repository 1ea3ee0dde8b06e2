/* The comparison program of the start-up benchmarks: one window holding one WebKitGTK web
 * view on the same loading page (served from a custom scheme, read from BARE_PAGE), which
 * probes the remote origin and hands over to its start page. --rendering=gpu|cpu sets the
 * engine up as the client does for that path (gpu, the default: hardware acceleration
 * "always" and an accelerated 2D canvas; cpu: acceleration "never", a 2D canvas painted on
 * the CPU), nothing else, so that it always runs in the client's mode. With --unique it is a
 * GtkApplication instead (one instance per session through its bus name), for the
 * second-launch comparison; the cold start runs without it.
 *
 * It also registers a trivial CORS-enabled scheme, "bare-echo", answering every request at
 * once with "{}": the floor of a page -> native -> page round trip that the page-call
 * benchmark compares the client's page calls with. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gchar *page;
static gsize page_length;
static GtkWidget *window;
static gboolean cpu;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *stream =
        g_memory_input_stream_new_from_data(g_memdup2(page, page_length), page_length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)page_length, "text/html");
    g_object_unref(stream);
}

static void echo(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    SoupMessageHeaders *in = webkit_uri_scheme_request_get_http_headers(request);
    const char *origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
    static const char body[] = "{}";
    GInputStream *stream = g_memory_input_stream_new_from_data(body, 2, NULL);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, 2);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders *out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(out, "Access-Control-Allow-Origin", origin ? origin : "*");
    soup_message_headers_append(out, "Access-Control-Allow-Headers", "Bare-Call");
    soup_message_headers_append(out, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(out, "Access-Control-Max-Age", "600");
    soup_message_headers_append(out, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, out);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void activate(GtkApplication *app, gpointer data) {
    (void)data;
    if (window) {
        gtk_window_present(GTK_WINDOW(window));
        return;
    }
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare-app", serve, NULL, NULL);
    webkit_web_context_register_uri_scheme(context, "bare-echo", echo, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare-echo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-echo");
    window = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget *view = webkit_web_view_new_with_context(context);
    WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(
        settings, cpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, !cpu);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-app://localhost/index.html");
    gtk_widget_show_all(window);
}

int main(int argc, char **argv) {
    if (!g_file_get_contents(BARE_PAGE, &page, &page_length, NULL)) return 1;
    gboolean unique = FALSE;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--unique") == 0) {
            unique = TRUE;
        } else if (strcmp(argv[i], "--rendering=cpu") == 0) {
            cpu = TRUE;
        } else if (strcmp(argv[i], "--rendering=gpu") == 0) {
            cpu = FALSE;
        } else {
            g_printerr("bare: unknown argument %s (--unique, --rendering=gpu|cpu)\n", argv[i]);
            return 2;
        }
    }
    argc = 1;
    if (!unique) {
        gtk_init(&argc, &argv);
        activate(NULL, NULL);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
        gtk_main();
        return 0;
    }
    GtkApplication *app = gtk_application_new("app.corvala.bench.bare", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
