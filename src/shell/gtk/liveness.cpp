// The client's own hand on the page: a page whose web process is stuck, crashes again and again
// or whose main-frame load never commits does not take the window with it. The engine's
// responsiveness decides the "not responding" prompt; navigations the client asks of a page
// fall back to the engine's own loads when the page cannot run their script; a crash loop and
// a stalled load end on the client's own pages; a pending load shows a progress line.
#include <algorithm>
#include <memory>
#include <string>

#include "shell/gtk/backend_impl.h"
#include "shell/gtk/compat.h"

namespace corvala::gtk {
namespace {

// The window a web view belongs to, for callbacks that outlive a call (script answers).
constexpr char kWindowKey[] = "corvala-window";

Window* window_of_view(WebKitWebView* view) {
    return static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
}

void clear_source(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

std::string uri_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

bool responsive(const Window& window) {
    return webkit_web_view_get_is_web_process_responsive(window.view);
}

// The page cannot run scripts: the engine says so, or the last script sent has waited longer
// than a page is given. A page showing one of the engine's dialogs waits for the person.
bool stuck(const Window& window) {
    if (compat::page_dialog_open(window.view)) return false;
    if (!responsive(window)) return true;
    return window.script_waiting &&
           g_get_monotonic_time() - window.script_sent_us >= gint64{kScriptAnswerMs} * 1000;
}

void send_script(Window& window, const std::string& script, std::optional<std::string> url);

// ---- the "not responding" prompt ----------------------------------------------------------

void close_prompt(Window& window) {
    clear_source(window.prompt_timer);
    if (!window.prompt) return;
    GtkWidget* prompt = std::exchange(window.prompt, nullptr);
    g_signal_handlers_disconnect_by_data(prompt, &window);
    gtk_widget_destroy(prompt);
}

gboolean on_prompt_due(gpointer data);

void prompt_later(Window& window, unsigned ms) {
    clear_source(window.prompt_timer);
    window.prompt_timer = g_timeout_add(ms, on_prompt_due, &window);
}

// Ends the stuck web process and has the engine load `url` itself, or reload the page when
// `url` is empty. What the page has not saved is lost: it could not have saved it anyway.
// `url` is a copy: the window's own fallback is reset here.
void take_over(Window& window, std::string url) {
    window.script_waiting = 0;
    window.script_fallback_url.reset();
    clear_source(window.script_timer);
    close_prompt(window);
    g_printerr("corvala: the page does not respond; ending its web process and %s\n",
               url.empty() ? "reloading it" : ("loading " + url).c_str());
    webkit_web_view_terminate_web_process(window.view);
    if (url.empty()) {
        webkit_web_view_reload(window.view);
    } else {
        webkit_web_view_load_uri(window.view, url.c_str());
    }
}

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
    guarded("not-responding prompt", [&] {
        auto& window = *static_cast<Window*>(data);
        if (window.prompt != GTK_WIDGET(dialog)) return;
        close_prompt(window);
        if (response == GTK_RESPONSE_ACCEPT) return take_over(window, "");
        // Wait (or the prompt closed): asked again if the page is still stuck a while later.
        prompt_later(window, kPromptAgainMs);
    });
}

void on_prompt_destroy(GtkWidget* dialog, gpointer data) {
    auto& window = *static_cast<Window*>(data);
    if (window.prompt == dialog) window.prompt = nullptr;
}

void show_prompt(Window& window) {
    const std::string& product = window.backend->product_name;
    GtkWidget* dialog = gtk_message_dialog_new(
        window.window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s is not responding", product.c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "The page is busy and does not answer. You can wait for it, or reload it; what it "
        "has not saved may be lost.");
    gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Wait", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Reload", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), &window);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_prompt_destroy), &window);
    window.prompt = dialog;
    gtk_window_present(GTK_WINDOW(dialog));
}

gboolean on_prompt_due(gpointer data) {
    guarded("not-responding prompt", [&] {
        auto& window = *static_cast<Window*>(data);
        window.prompt_timer = 0;
        if (!window.prompt && stuck(window)) show_prompt(window);
    });
    return G_SOURCE_REMOVE;
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    guarded("responsiveness", [&] {
        auto& window = *static_cast<Window*>(data);
        if (responsive(window)) {
            if (!window.script_waiting) close_prompt(window);
            return;
        }
        g_printerr("corvala: the page has stopped responding\n");
        // A navigation still waiting for the page to take its script goes ahead now.
        if (window.script_fallback_url && !compat::page_dialog_open(window.view))
            return take_over(window, *window.script_fallback_url);
        if (!window.prompt) prompt_later(window, kUnresponsivePromptMs);
    });
}

// ---- navigations asked of the page --------------------------------------------------------

gboolean on_script_late(gpointer data);

void wait_for_script(Window& window, unsigned ms) {
    clear_source(window.script_timer);
    window.script_timer = g_timeout_add(ms, on_script_late, &window);
}

// The page has not run the last script in time. Unless it shows a dialog (then it waits for
// the person, and is asked again later), a navigation goes ahead by the engine, and a probe
// brings the prompt up at once: the page has been stuck for as long as the engine would wait.
gboolean on_script_late(gpointer data) {
    guarded("navigation", [&] {
        auto& window = *static_cast<Window*>(data);
        window.script_timer = 0;
        if (!window.script_waiting) return;
        if (compat::page_dialog_open(window.view)) return wait_for_script(window, kScriptAnswerMs);
        if (window.script_fallback_url) return take_over(window, *window.script_fallback_url);
        g_printerr("corvala: the page has not run a script for %u ms\n", kScriptAnswerMs);
        clear_source(window.prompt_timer);
        if (!window.prompt) show_prompt(window);
    });
    return G_SOURCE_REMOVE;
}

// The page has run the script (or its web process is gone, which is an answer too).
void on_script_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::uint64_t> number(static_cast<std::uint64_t*>(data));
    guarded("navigation", [&] {
        auto* view = WEBKIT_WEB_VIEW(source);
        GErrorHolder error;
        // Its value is not needed: only that it came.
        const GObjectPtr<JSCValue> value =
            adopt(webkit_web_view_evaluate_javascript_finish(view, result, error.out()));
        Window* window = window_of_view(view);
        if (!window || window->script_waiting != *number) return;
        window->script_waiting = 0;
        window->script_fallback_url.reset();
        clear_source(window->script_timer);
        // The page runs scripts again: a prompt about it goes.
        if (responsive(*window)) close_prompt(*window);
    });
}

void send_script(Window& window, const std::string& script, std::optional<std::string> url) {
    window.script_waiting = ++window.scripts_sent;
    window.script_sent_us = g_get_monotonic_time();
    window.script_fallback_url = std::move(url);
    webkit_web_view_evaluate_javascript(
        window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        on_script_answer, new std::uint64_t(window.script_waiting));
    wait_for_script(window, kScriptAnswerMs);
}

// ---- loads --------------------------------------------------------------------------------

void hide_progress(Window& window) {
    clear_source(window.busy_timer);
    if (window.progress) gtk_widget_hide(window.progress);
}

void update_progress(Window& window) {
    if (!window.progress) return;
    const double done = webkit_web_view_get_estimated_load_progress(window.view);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(window.progress), std::clamp(done, 0.1, 1.0));
}

gboolean on_busy(gpointer data) {
    guarded("progress", [&] {
        auto& window = *static_cast<Window*>(data);
        window.busy_timer = 0;
        if (!window.progress) return;
        update_progress(window);
        gtk_widget_show(window.progress);
    });
    return G_SOURCE_REMOVE;
}

void on_progress_changed(GObject*, GParamSpec*, gpointer data) {
    guarded("progress", [&] { update_progress(*static_cast<Window*>(data)); });
}

// A main-frame load that has committed nothing within the bound: stopped, and the offline
// page stands at its address, from which "Try again" and Reload load it again.
gboolean on_stalled(gpointer data) {
    guarded("stalled load", [&] {
        auto& window = *static_cast<Window*>(data);
        window.stalled_timer = 0;
        const std::string uri = uri_of(window.view);
        g_printerr("corvala: %s sent nothing within %u s; the load is stopped\n", uri.c_str(),
                   kStalledLoadSeconds);
        webkit_web_view_stop_loading(window.view);
        hide_progress(window);
        if (!uri.empty()) show_client_page(window.view, assets::Page::Offline, {}, uri);
    });
    return G_SOURCE_REMOVE;
}

// ---- crashes ------------------------------------------------------------------------------

// Runs `task` on the web view from the main loop `ms` later, if the view is still there.
struct ViewTask {
    GWeakRef view;
    void (*run)(WebKitWebView*, const std::string&);
    std::string uri;
};

gboolean run_view_task(gpointer data) {
    guarded("web view", [&] {
        auto* task = static_cast<ViewTask*>(data);
        if (const auto view = strong<WebKitWebView>(&task->view)) task->run(view.get(), task->uri);
    });
    return G_SOURCE_REMOVE;
}

void free_view_task(gpointer data) {
    auto* task = static_cast<ViewTask*>(data);
    g_weak_ref_clear(&task->view);
    delete task;
}

void later(WebKitWebView* view, unsigned ms, void (*run)(WebKitWebView*, const std::string&),
           std::string uri) {
    auto* task = new ViewTask{{}, run, std::move(uri)};
    g_weak_ref_init(&task->view, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_view_task, task, free_view_task);
}

void reload(WebKitWebView* view, const std::string&) {
    webkit_web_view_reload(view);
}

}  // namespace

void watch_page(Window& window) {
    g_object_set_data(G_OBJECT(window.view), kWindowKey, &window);
    g_signal_connect(window.view, "notify::is-web-process-responsive",
                     G_CALLBACK(on_responsive_changed), &window);
    g_signal_connect(window.view, "notify::estimated-load-progress",
                     G_CALLBACK(on_progress_changed), &window);
}

void navigate_page(Window& window, const std::string& script, const std::string& url) {
    if (stuck(window)) return take_over(window, url);
    // A script still waiting keeps its place in the page's queue: the navigation is given
    // the time that one has left, not a fresh wait.
    const bool waiting = window.script_waiting != 0;
    const gint64 sent = window.script_sent_us;
    send_script(window, script, url);
    if (waiting) {
        window.script_sent_us = sent;
        const gint64 left = gint64{kScriptAnswerMs} - (g_get_monotonic_time() - sent) / 1000;
        wait_for_script(window, static_cast<unsigned>(std::max<gint64>(left, 0)));
    }
}

void probe_page(Window& window) {
    if (!window.view || window.script_waiting) return;
    send_script(window, "0", std::nullopt);
}

void page_load_changed(Window& window, WebKitLoadEvent event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            clear_source(window.stalled_timer);
            window.stalled_timer = g_timeout_add_seconds(kStalledLoadSeconds, on_stalled, &window);
            clear_source(window.busy_timer);
            window.busy_timer = g_timeout_add(kBusyAfterMs, on_busy, &window);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            clear_source(window.stalled_timer);
            break;
        case WEBKIT_LOAD_FINISHED:
            clear_source(window.stalled_timer);
            hide_progress(window);
            break;
    }
}

void page_load_failed(Window& window) {
    clear_source(window.stalled_timer);
    hide_progress(window);
}

void recover_from_crash(Window& window) {
    const std::string uri = uri_of(window.view);
    if (note_crash(window.crashes, g_get_monotonic_time())) {
        g_printerr("corvala: the web process ended %zu times within %lld s; not reloading %s\n",
                   window.crashes.times_us.size(),
                   static_cast<long long>(kCrashLoopWindowUs / 1'000'000), uri.c_str());
        return show_client_page(window.view, assets::Page::Crashed, {}, uri);
    }
    g_printerr("corvala: reloading the page\n");
    // A moment later, so that a page that crashes the engine at once does not spin the
    // machine before the crash loop is noticed.
    later(window.view, 500, reload, uri);
}

void forget_page(Window& window) {
    clear_source(window.script_timer);
    clear_source(window.prompt_timer);
    clear_source(window.stalled_timer);
    clear_source(window.busy_timer);
    window.script_waiting = 0;
    close_prompt(window);
    if (window.view) g_object_set_data(G_OBJECT(window.view), kWindowKey, nullptr);
}

void end_web_processes(GtkBackend& backend) {
    for (auto& [label, window] : backend.windows)
        if (window->view) webkit_web_view_terminate_web_process(window->view);
}

}  // namespace corvala::gtk
