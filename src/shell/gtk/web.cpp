// The web side of the backend: the persistent profile, the web settings, the local asset
// scheme, the page-call scheme with the page bridge, downloads, the navigation policy and the
// permission requests.
#include <libsoup/soup.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets/assets.h"
#include "shell/gtk/backend_impl.h"
#include "shell/gtk/call_filter.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/page_load.h"
#include "shell/gtk/permissions.h"
#include "shell/json_text.h"
#include "shell/page_call.h"
#include "shell/url/url.h"

namespace corvala::gtk {
namespace {

// The call travels in a request header, never in the body: the engine's body stream of a
// request holding a Blob, File or FormData with files cannot be read in this process (it
// crashes inside the engine), and a page chooses the body kind. Headers arrive with the
// request, so reading the call never waits on the web process either. A long call comes in
// pieces, each named in a header of its own.
constexpr char kCallHeader[] = "Corvala-Call";
constexpr char kCallPieceHeader[] = "Corvala-Call-Piece";
constexpr char kCallHeaders[] = "Corvala-Call, Corvala-Call-Piece";

constexpr char kBridgeSource[] = {
#include "bridge_js.inc"
    0};

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
    for (auto at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

std::string bridge_script(const Config& config) {
    std::string script(kBridgeSource);
    replace_all(script, "@IPC_URL@", config.origins.ipc_scheme + "://localhost/");
    Json helpers = Json::array();
    for (const PageHelper& helper : config.page_helpers)
        helpers.push_back(Json::array({helper.name, helper.command, helper.parameters}));
    replace_all(script, "/*@PAGE_HELPERS@*/ []", helpers.dump());
    replace_all(script, "/*@CALL_LIMITS@*/ [65536, 20971520, 20971520, 4194304]",
                Json::array({kInlinePageCallText, kMaxPageCallTextInFlight, kMaxPageCallText,
                             kPageCallPiece})
                    .dump());
    return script;
}

// The origin of a top-level document as the Origin header of its requests writes it: the
// local asset origin's own form for the loading page, the serialised origin otherwise.
std::string page_origin_of_uri(const Origins& origins, std::string_view uri) {
    const std::string local_prefix = origins.local + "/";
    return uri.starts_with(local_prefix) ? origins.local : origin_of_uri(uri);
}

std::string join_path(const char* base, const char* name) {
    GCharPtr path(g_build_filename(base, name, nullptr));
    return path.get();
}

// ---- responses ----------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes over the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string error_answer(const std::string& message) {
    return to_json_text(Json{{"ok", false}, {"error", message}});
}

// One page call in flight: a reference on the request and a weak one on its web view, so
// that an answer arriving after the view is gone is dropped instead of finishing a request
// nobody waits for. A call dropped without an answer still ends the page's promise.
//
// Only a caller the capability hears gets CORS headers: for any other frame (another origin,
// "null", a product page inside another site) every answer, the preflight's included, fails
// as an opaque network error, so it learns nothing about the commands.
class PendingCall {
  public:
    PendingCall(WebKitURISchemeRequest* request, WebKitWebView* view, std::string origin)
        : request_(retain(request)), origin_(std::move(origin)) {
        g_weak_ref_init(&view_, view);
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() {
        if (!answered_) answer(200, "OK", error_answer("the call was dropped without an answer"));
        g_weak_ref_clear(&view_);
    }

    // The caller is heard: its answers may be read.
    void admit() { admitted_ = true; }

    void answer(int status, const char* reason, std::string json) {
        if (answered_) return;
        answered_ = true;
        if (!strong(&view_)) return;
        finish(request_.get(), status, reason, "application/json", std::move(json), headers());
    }

    void answer_preflight() {
        answered_ = true;
        auto answer_headers = headers();
        if (admitted_) {
            answer_headers.emplace_back("Access-Control-Allow-Methods", "POST");
            answer_headers.emplace_back("Access-Control-Allow-Headers", kCallHeaders);
            answer_headers.emplace_back("Access-Control-Max-Age", "600");
        }
        finish(request_.get(), admitted_ ? 204 : 403, admitted_ ? "No Content" : "Forbidden",
               "text/plain", {}, answer_headers);
    }

  private:
    std::vector<std::pair<std::string, std::string>> headers() const {
        std::vector<std::pair<std::string, std::string>> out = {{"Vary", "Origin"},
                                                                {"Cache-Control", "no-store"}};
        if (admitted_) out.emplace_back("Access-Control-Allow-Origin", origin_);
        return out;
    }

    GObjectPtr<WebKitURISchemeRequest> request_;
    GWeakRef view_;
    std::string origin_;
    bool admitted_ = false;
    bool answered_ = false;
};

// Everything about a call is decided here from the request's headers, in order of cost: the
// window, who calls (the frame's Origin and the window's top-level document), the method and
// the length of the call text. Only then is the text handed on, still unread: decoding and
// reading it is the application's, off the UI thread when it is long.
void handle_page_call(WebKitURISchemeRequest* request, GtkBackend& backend) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string origin = origin_header && *origin_header ? origin_header : "null";
    auto call = std::make_shared<PendingCall>(request, view, origin);

    Window* window = view ? backend.window_of(view) : nullptr;
    if (!window || !backend.host)
        return call->answer(200, "OK", error_answer("the calling window is gone"));
    if (auto heard =
            backend.host->check_page_caller(window->label, origin, window->document_origin);
        !heard)
        return call->answer(403, "Forbidden", error_answer(heard.error().description()));
    call->admit();

    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view verb = method ? method : "GET";
    if (verb == "OPTIONS") return call->answer_preflight();
    if (verb != "POST")
        return call->answer(405, "Method Not Allowed",
                            error_answer("page calls must be POST requests"));

    const char* text = headers ? soup_message_headers_get_one(headers, kCallHeader) : nullptr;
    if (!text)
        return call->answer(
            200, "OK",
            error_answer(std::string("malformed request: no ") + kCallHeader + " header"));
    if (std::strlen(text) > kMaxPageCallText)
        return call->answer(200, "OK", error_answer("request too large"));

    PageRequest page_request;
    page_request.window_label = window->label;
    page_request.webview_label = window->label;
    page_request.origin = std::move(origin);
    page_request.top_origin = window->document_origin;
    page_request.body = text;
    if (const char* piece = soup_message_headers_get_one(headers, kCallPieceHeader))
        page_request.piece = piece;
    page_request.respond = [call](std::string json) { call->answer(200, "OK", std::move(json)); };
    page_request.page = window->page;
    backend.host->on_page_request(std::move(page_request));
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    guarded("page call", [&] { handle_page_call(request, *static_cast<GtkBackend*>(data)); });
}

// ---- which frame the user pressed in ------------------------------------------------------

// The backend sees a press as an input event of the window; only the frame that got it knows
// it did. This script runs in every frame in a world of its own, where the frame's scripts
// cannot reach its message channel nor call it, and reports the frame's origin for each press
// the engine dispatches there (isTrusted: a real input event, never one a script made).
constexpr char kPressWorld[] = "corvala-press";
constexpr char kPressChannel[] = "press";
constexpr char kPressScript[] = R"((() => {
  const report = (event) => {
    if (event.isTrusted) window.webkit.messageHandlers.press.postMessage(location.origin);
  };
  for (const type of ['mousedown', 'keydown', 'touchstart'])
    window.addEventListener(type, report, { capture: true, passive: true });
})();)";

void on_press_reported(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guarded("press", [&] {
        JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
        if (!value || !jsc_value_is_string(value)) return;
        GCharPtr origin(jsc_value_to_string(value));
        auto& backend = *static_cast<GtkBackend*>(data);
        UserInput input = backend.last_input();
        if (claim_press(input, origin.get())) backend.input.origin = std::move(input.origin);
    });
}

void install_press_reports(GtkBackend& backend) {
    WebKitUserContentManager* manager = backend.content_manager.get();
    const std::string signal = std::string("script-message-received::") + kPressChannel;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_press_reported), &backend);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            manager, kPressChannel, kPressWorld)) {
        g_printerr("corvala: presses in frames cannot be told apart: no message channel\n");
        return;
    }
    const Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
        kPressScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPressWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// ---- page calls of frames that are not heard ---------------------------------------------

// The engine copies a request, its header and body included, into this process before the
// page-call handler sees it: a frame that is refused anyway could take this process's memory
// and time with long calls. The content rules keep its calls in the web process. The rules
// are compiled off the UI thread; until they are in place (the first moments of the run, on
// the loading page) the handler refuses such calls as it always does.
void on_call_filter_saved(GObject* store, GAsyncResult* result, gpointer data) {
    guarded("page-call filter", [&] {
        GErrorHolder error;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out());
        if (!filter) {
            g_printerr("corvala: page calls of other origins reach the client: %s\n",
                       error ? error.message().c_str() : "the content filter did not compile");
            return;
        }
        const Owned<WebKitUserContentFilter, webkit_user_content_filter_unref> owned(filter);
        auto& backend = *static_cast<GtkBackend*>(data);
        if (backend.content_manager)
            webkit_user_content_manager_add_filter(backend.content_manager.get(), filter);
    });
}

void install_call_filter(GtkBackend& backend, const std::string& cache_dir) {
    std::vector<std::string> heard = backend.origins.product;
    heard.push_back(backend.origins.local);
    const std::string rules = page_call_rules(backend.origins.ipc_scheme, heard);
    GBytesPtr bytes(g_bytes_new(rules.data(), rules.size()));
    const std::string store_dir = join_path(cache_dir.c_str(), "content-filters");
    backend.filter_store = adopt(webkit_user_content_filter_store_new(store_dir.c_str()));
    webkit_user_content_filter_store_save(backend.filter_store.get(), "page-calls", bytes.get(),
                                          nullptr, on_call_filter_saved, &backend);
}

// ---- the local asset origin ---------------------------------------------------------------

void handle_asset(WebKitURISchemeRequest* request, const Origins& origins) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string local_prefix = origins.local + "/";
    const bool local = uri && std::string_view(uri).starts_with(local_prefix);
    const std::string_view wanted = path ? path : "";
    if (local) {
        for (const auto& asset : assets::table()) {
            if (asset.path != wanted) continue;
            auto bytes = assets::load(asset.path);
            if (!bytes) break;
            return finish(request, 200, "OK", std::string(asset.mime_type), std::move(*bytes),
                          {{"Cache-Control", "no-store"}});
        }
    }
    // The client's own not-found page, with a way back to the loading page.
    if (auto page = assets::page(assets::Page::NotFound))
        return finish(request, 404, "Not Found", "text/html; charset=utf-8", std::move(*page),
                      {{"Cache-Control", "no-store"}});
    finish(request, 404, "Not Found", "text/plain; charset=utf-8",
           "not found: " + std::string(wanted), {{"Cache-Control", "no-store"}});
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    guarded("asset request",
            [&] { handle_asset(request, static_cast<GtkBackend*>(data)->origins); });
}

// ---- downloads ----------------------------------------------------------------------------

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    gboolean handled = FALSE;
    guarded("download", [&] {
        auto path = reserve_download_path(downloads_dir(), suggested ? suggested : "");
        if (!path) {
            // Keeping the engine's own choice (the Downloads folder) beats losing the file.
            g_printerr("corvala: download: %s\n", path.error().description().c_str());
            return;
        }
        // The empty file reserves the name; the download replaces it.
        webkit_download_set_allow_overwrite(download, TRUE);
        compat::set_download_destination(download, *path);
        handled = TRUE;
    });
    return handled;
}

// A download's end is shown on the desktop either way: a finished one names its file (its
// action shows it in the folder), a failed one says why; the engine has removed what it had
// written then.
constexpr const char* kDownloadFailedKey = "corvala-download-failed";

std::string file_name_of(const std::string& path) {
    const GCharPtr name(g_path_get_basename(path.c_str()));
    return path.empty() ? "download" : name.get();
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    guarded("download", [&] {
        g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
        const std::string destination = compat::download_destination(download);
        const std::string reason = error ? error->message : "unknown error";
        g_printerr("corvala: download to %s failed: %s\n",
                   destination.empty() ? "(none)" : destination.c_str(), reason.c_str());
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
            return;
        Notification notice;
        notice.title = "Download failed";
        notice.body = file_name_of(destination) + ": " + reason;
        notice.icon = "dialog-error";
        desktop::notify(notice, [](Status shown) {
            if (!shown) g_printerr("corvala: %s\n", shown.error().description().c_str());
        });
    });
}

void on_download_finished(WebKitDownload* download, gpointer) {
    guarded("download", [&] {
        if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey)) return;
        const std::string destination = compat::download_destination(download);
        if (destination.empty()) return;
        desktop::notify_file("Download finished", file_name_of(destination), destination);
    });
}

// The request's Referer header, empty without one.
std::string referer_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referer ? referer : "";
}

// Only what a product page started is downloaded on its own; anything else needs a press of
// the user (one download per press), so no frame fills the Downloads folder behind their back.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded("download", [&] {
        auto& backend = *static_cast<GtkBackend*>(data);
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string text = uri ? uri : "";
        const std::string initiator = download_initiator(text, referer_of(request));
        // A data: address has no initiator this process can tell ("null"); the engine said
        // whether a press led to it when it was clicked.
        const bool allowed = is_product_origin(backend.origins, initiator) ||
                             backend.take_user_gesture(initiator) ||
                             (!text.empty() && text == backend.pressed_download &&
                              take_press(backend.gesture_gate, backend.last_input(),
                                         backend.pressed_download_press));
        if (!allowed) {
            g_printerr(
                "corvala: download of %.200s refused: started by %s without a click or "
                "key press\n",
                text.c_str(), initiator.c_str());
            webkit_download_cancel(download);
            return;
        }
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination),
                         nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    });
}

// ---- navigation policy --------------------------------------------------------------------

bool ctrl_or_shift(guint modifiers) {
    return (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

// The origin of the document that made `request`, from its Referer; "null" without one.
std::string initiator_of(WebKitURIRequest* request) {
    return origin_of_uri(referer_of(request));
}

NavigationRequest request_of(WebKitNavigationAction* action, bool new_window,
                             const std::string& initiator) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationRequest out;
    out.url = request ? webkit_uri_request_get_uri(request) : "";
    out.new_window = new_window;
    out.link_click = webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                     webkit_navigation_action_get_mouse_button(action) == 1;
    out.ctrl_or_shift = ctrl_or_shift(webkit_navigation_action_get_modifiers(action));
    out.user_gesture = webkit_navigation_action_is_user_gesture(action);
    out.initiator = initiator;
    return out;
}

// Applies the verdict; true when the web view may go ahead itself.
bool apply_navigation(GtkBackend& backend, NavigationRequest request) {
    // The engine knows of presses in the page's event handlers; a choice in the page's own
    // menu or tray icon, or an answer to its dialog, is a press of the page too.
    request.user_gesture =
        request.user_gesture ||
        gesture_pending(backend.gesture_gate, backend.last_input(), request.initiator);
    switch (decide_navigation(backend.origins, request)) {
        case NavigationVerdict::Allow:
            return true;
        case NavigationVerdict::OpenExternally:
            // One link per press of the user in the document that asked, however many it
            // asks for.
            if (!backend.take_user_gesture(request.initiator)) {
                g_printerr("corvala: not opening %s: one link per click or key press\n",
                           std::string(request.url).c_str());
                return false;
            }
            if (auto opened = backend.open_url(request.url); !opened)
                g_printerr("corvala: cannot open %s: %s\n", std::string(request.url).c_str(),
                           opened.error().description().c_str());
            return false;
        case NavigationVerdict::Refuse:
            break;
    }
    return false;
}

// ---- the client's pages in place of a document --------------------------------------------

struct ClientPageLoad {
    GWeakRef view;
    std::string html;
    std::string uri;
};

gboolean load_client_page(gpointer data) {
    guarded("client page", [&] {
        auto* load = static_cast<ClientPageLoad*>(data);
        const auto view = strong<WebKitWebView>(&load->view);
        if (view)
            webkit_web_view_load_alternate_html(view.get(), load->html.c_str(), load->uri.c_str(),
                                                load->uri.c_str());
    });
    return G_SOURCE_REMOVE;
}

void free_client_page_load(gpointer data) {
    auto* load = static_cast<ClientPageLoad*>(data);
    g_weak_ref_clear(&load->view);
    delete load;
}

}  // namespace

// From the main loop, not from inside the engine's signal or policy decision that led to it
// (a refused answer, a failed or stalled load, a crash).
void show_client_page(WebKitWebView* view, assets::Page which, std::string_view detail,
                      std::string uri) {
    auto page = assets::page(which, detail);
    if (!page) return;
    auto* load = new ClientPageLoad{{}, std::move(*page), std::move(uri)};
    g_weak_ref_init(&load->view, view);
    g_idle_add_full(G_PRIORITY_DEFAULT, load_client_page, load, free_client_page_load);
}

namespace {

// Content-Length as a number; nothing without a readable one.
std::optional<std::uint64_t> content_length_of(SoupMessageHeaders* headers) {
    const char* text = headers ? soup_message_headers_get_one(headers, "Content-Length") : nullptr;
    if (!text || !*text) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// Main-frame answers the window does not show, each replaced by a panel of the client's at
// its address: a plain http page, and an answer of the remote origin that it cannot serve
// now and that brings no page of its own. True when the answer is refused.
bool refuse_main_frame_answer(Window& window, WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string url = uri ? uri : "";
    if (is_insecure_page(url)) {
        g_printerr("corvala: not showing %s: the page is not secure (plain http)\n", url.c_str());
        show_client_page(window.view, assets::Page::Insecure, {}, url);
        return true;
    }
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    if (!answer) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer);
    const char* mime = webkit_uri_response_get_mime_type(answer);
    const char* retry_after =
        headers ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
    MainFrameAnswer seen;
    seen.url = url;
    seen.status = webkit_uri_response_get_status_code(answer);
    seen.mime_type = mime ? mime : "";
    seen.content_length = content_length_of(headers);
    seen.retry_after = retry_after ? retry_after : "";
    const auto seconds = unavailable_retry_seconds(window.backend->origins, seen,
                                                   g_get_real_time() / G_USEC_PER_SEC);
    if (!seconds) return false;
    g_printerr("corvala: %s answered %u without a page; asking again in %d s\n", url.c_str(),
               seen.status, *seconds);
    show_client_page(window.view, assets::Page::Unavailable, std::to_string(*seconds), url);
    return true;
}

// A main frame sent to an address of the local origin other than the loading page goes to
// that path of the remote origin, replacing the current history entry as the loading page's
// own hand-over does.
bool redirect_local_address(Window& window, WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto remote = remote_address_for_local(window.backend->origins, uri ? uri : "");
    if (!remote) return false;
    compat::evaluate_script(window.view,
                            "window.location.replace(" + to_json_text(Json(*remote)) + ")");
    return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    gboolean handled = FALSE;
    guarded("navigation policy", [&] {
        auto& window = *static_cast<Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (redirect_local_address(window, response) ||
                refuse_main_frame_answer(window, response)) {
                webkit_policy_decision_ignore(decision);
                handled = TRUE;
                return;
            }
            // What the engine cannot show is downloaded, never silently dropped.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_download(decision);
                handled = TRUE;
            }
            return;
        }
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        const std::string url = [&] {
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            return std::string(uri ? uri : "");
        }();
        const std::string initiator = initiator_of(webkit_navigation_action_get_request(action));
        NavigationRequest request = request_of(action, new_window, initiator);
        request.url = url;
        const std::string scheme = url_scheme(url);
        if (request.user_gesture && !new_window && (scheme == "data" || scheme == "blob")) {
            window.backend->pressed_download = url;
            window.backend->pressed_download_press = window.backend->input.serial;
        }
        if (apply_navigation(*window.backend, request)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        handled = TRUE;
    });
    return handled;
}

// window.open that got past the policy (it should not): never a second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    guarded("new window", [&] {
        auto& window = *static_cast<Window*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string url = request ? webkit_uri_request_get_uri(request) : "";
        const std::string initiator = initiator_of(request);
        NavigationRequest nav = request_of(action, true, initiator);
        nav.url = url;
        (void)apply_navigation(*window.backend, nav);
    });
    return nullptr;
}

// ---- permission requests ------------------------------------------------------------------

PermissionQuery query_of(WebKitPermissionRequest* request, std::string origin) {
    PermissionQuery query;
    query.origin = std::move(origin);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool display = webkit_user_media_permission_is_for_display_device(media);
        query.kind = display ? PermissionKind::DisplayCapture : PermissionKind::UserMedia;
        query.audio = webkit_user_media_permission_is_for_audio_device(media);
        query.video = !display && webkit_user_media_permission_is_for_video_device(media);
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::Geolocation;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::Notifications;
    } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::PointerLock;
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::DeviceInfo;
    } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::WebsiteDataAccess;
    } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
        query.kind = PermissionKind::MediaKeySystem;
    } else if (compat::is_clipboard_permission_request(request)) {
        query.kind = PermissionKind::Clipboard;
    }
    return query;
}

constexpr char kPromptKey[] = "corvala-permission-prompt";

// One question on screen: the requests it answers (several identical ones may wait for the
// same answer), each answered exactly once; whatever is still open when the dialog goes away
// (its window closed, its document replaced, a dismissal) is denied.
class PermissionPrompt {
  public:
    PermissionPrompt(GtkBackend& backend, WebKitWebView* view, PermissionQuery query)
        : backend_(backend), query_(std::move(query)) {
        g_weak_ref_init(&view_, view);
    }
    PermissionPrompt(const PermissionPrompt&) = delete;
    PermissionPrompt& operator=(const PermissionPrompt&) = delete;
    ~PermissionPrompt() {
        answer(false);
        g_weak_ref_clear(&view_);
    }

    const PermissionQuery& query() const { return query_; }
    GtkBackend& backend() const { return backend_; }

    bool belongs_to(WebKitWebView* view) {
        const auto object = strong(&view_);
        return object && object.get() == G_OBJECT(view);
    }

    void add(WebKitPermissionRequest* request) { requests_.push_back(retain(request)); }

    void answer(bool allow) {
        for (auto& request : requests_) {
            if (allow) {
                webkit_permission_request_allow(request.get());
            } else {
                webkit_permission_request_deny(request.get());
            }
        }
        requests_.clear();
    }

  private:
    GtkBackend& backend_;
    PermissionQuery query_;
    GWeakRef view_;
    std::vector<GObjectPtr<WebKitPermissionRequest>> requests_;
};

// The prompts on screen (with a reference each, so that destroying one leaves the others).
std::vector<GObjectPtr<GtkWidget>> open_prompts() {
    std::vector<GObjectPtr<GtkWidget>> prompts;
    const GListPtr toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item; item = item->next) {
        if (g_object_get_data(G_OBJECT(item->data), kPromptKey))
            prompts.push_back(retain(GTK_WIDGET(item->data)));
    }
    return prompts;
}

PermissionPrompt* prompt_of(GtkWidget* dialog) {
    return static_cast<PermissionPrompt*>(g_object_get_data(G_OBJECT(dialog), kPromptKey));
}

void on_prompt_response(GtkDialog* dialog, gint response, gpointer) {
    guarded("permission prompt", [&] {
        PermissionPrompt* prompt = prompt_of(GTK_WIDGET(dialog));
        if (!prompt) return;
        // Closing the dialog without choosing denies this time and asks again next time.
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
            const bool allow = response == GTK_RESPONSE_ACCEPT;
            remember_answer(prompt->backend().permissions, prompt->backend().origins,
                            prompt->query(), allow);
            prompt->answer(allow);
        }
    });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_prompt_destroy(GtkWidget* dialog, gpointer) {
    guarded("permission prompt", [&] {
        std::unique_ptr<PermissionPrompt> prompt(prompt_of(dialog));
        g_object_set_data(G_OBJECT(dialog), kPromptKey, nullptr);
    });
}

// Denies the questions of a document the web view has left (by closing their dialogs).
void close_prompts(WebKitWebView* view) {
    for (auto& dialog : open_prompts()) {
        PermissionPrompt* prompt = prompt_of(dialog.get());
        if (prompt && prompt->belongs_to(view)) gtk_widget_destroy(dialog.get());
    }
}

// Shows the question modal to the window, without waiting for the answer; a request equal
// to one already on screen for the same web view waits for that answer.
void ask_user(Window& window, WebKitWebView* view, WebKitPermissionRequest* request,
              PermissionQuery query) {
    for (auto& dialog : open_prompts()) {
        PermissionPrompt* prompt = prompt_of(dialog.get());
        if (!prompt) continue;
        const PermissionQuery& shown = prompt->query();
        if (prompt->belongs_to(view) && shown.kind == query.kind && shown.origin == query.origin &&
            shown.audio == query.audio && shown.video == query.video) {
            prompt->add(request);
            return;
        }
    }
    const std::string text = permission_prompt(query);
    auto prompt = std::make_unique<PermissionPrompt>(*window.backend, view, std::move(query));
    prompt->add(request);

    GtkWidget* dialog = gtk_message_dialog_new(
        window.window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "%s remembers your answer until it quits.",
                                             window.backend->product_name.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), window.backend->product_name.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Allow", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // From here on the dialog owns the prompt: on_prompt_destroy frees it.
    g_object_set_data(G_OBJECT(dialog), kPromptKey, prompt.release());
    g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_prompt_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
    gboolean handled = FALSE;  // unhandled requests are denied by the engine
    guarded("permission request", [&] {
        auto& window = *static_cast<Window*>(data);
        PermissionQuery query = query_of(request, window.document_origin);
        switch (decide_permission(window.backend->origins, query, window.backend->permissions)) {
            case PermissionDecision::Allow:
                webkit_permission_request_allow(request);
                break;
            case PermissionDecision::Deny:
                webkit_permission_request_deny(request);
                break;
            case PermissionDecision::Ask:
                ask_user(window, view, request, std::move(query));
                break;
        }
        handled = TRUE;
    });
    return handled;
}

// A connection that could not be verified is refused, as the engine does, and says so in
// its own words: the certificate panel at the address, not the offline one.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
    gboolean handled = FALSE;
    guarded("load failed", [&] {
        if (!failing_uri) return;
        static_cast<Window*>(data)->outside_load = false;
        const std::string problem = certificate_problem(errors);
        auto page = assets::page(assets::Page::Certificate, problem);
        if (!page) return;
        g_printerr("corvala: refused %s: %s\n", failing_uri, problem.c_str());
        webkit_web_view_load_alternate_html(view, page->c_str(), failing_uri, failing_uri);
        handled = TRUE;
    });
    return handled;
}

// The prompt to stay that a page raises from its beforeunload handler. While the client itself
// moves the window on (a deep link, a menu destination) over a page of another site, that
// site's prompt does not hold the person's request: it is answered "leave". The product's
// own pages ask as usual.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    gboolean handled = FALSE;
    guarded("script dialog", [&] {
        auto& window = *static_cast<Window*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) !=
                WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
            !window.outside_load ||
            is_product_origin(window.backend->origins, window.document_origin))
            return;
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        handled = TRUE;
    });
    return handled;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guarded("load", [&] {
        auto& window = *static_cast<Window*>(data);
        page_load_changed(window, event);
        // Committed: the old document and its listeners are gone. A navigation that only
        // started may still be cancelled or turn into a download, leaving the page alive.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        window.outside_load = false;
        const char* uri = webkit_web_view_get_uri(view);
        window.document_origin = page_origin_of_uri(window.backend->origins, uri ? uri : "");
        update_site_bar(window, uri ? uri : "");
        close_prompts(view);
        end_page(window);
    });
}

// A failed main-frame load shows the offline page as the failed address's content: Reload
// and "Try again" load that address again, relative destinations resolve against its origin,
// and the history entry is the failed address's own.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    gboolean handled = FALSE;
    guarded("load failed", [&] {
        page_load_failed(*static_cast<Window*>(data));
        if (!error || !failing_uri) return;
        // A load cancelled by a newer one (the client's own among them) ends nothing here.
        if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
            static_cast<Window*>(data)->outside_load = false;
        handled = TRUE;
        if (!shows_offline_page(error->domain, error->code)) return;
        auto page = assets::page(assets::Page::Offline);
        if (!page) {
            handled = FALSE;
            return;
        }
        g_printerr("corvala: cannot load %s: %s\n", failing_uri, error->message);
        webkit_web_view_load_alternate_html(view, page->c_str(), failing_uri, failing_uri);
    });
    return handled;
}

// GPU: composited and painted through GL. CPU, where GL would be Mesa's software rasteriser:
// neither, since compositing every frame through a software GL costs more than it saves (a 2D
// canvas takes a quarter of the CPU time); WebGL keeps its context. The line on stderr names
// the choice and the policy the engine took.
void apply_rendering(WebKitSettings* web, const Config& config) {
    const bool gpu = config.rendering == Rendering::Gpu;
    webkit_settings_set_hardware_acceleration_policy(
        web, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(web, gpu ? TRUE : FALSE);
    if (config.rendering_note.empty()) return;
    const bool never = webkit_settings_get_hardware_acceleration_policy(web) ==
                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    g_printerr("corvala: %s (compositing %s)\n", config.rendering_note.c_str(),
               never ? "off" : "on");
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    guarded("web process", [&] {
        // The page died with its process: its questions, dialogs and holds go now, not when
        // the reload commits.
        close_prompts(view);
        end_page(*static_cast<Window*>(data));
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        g_printerr("corvala: the web process ended (%s)\n",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
        recover_from_crash(*static_cast<Window*>(data));
    });
}

}  // namespace

void end_page(Window& window) {
    const PageGeneration gone = window.page++;
    if (window.backend->host) window.backend->host->on_page_gone(window.label, gone);
}

void load_from_outside(Window& window, std::string_view url) {
    window.outside_load = true;
    webkit_web_view_load_uri(window.view, std::string(url).c_str());
}

namespace {

void on_back_to_product(GtkButton*, gpointer data) {
    guarded("site bar", [&] {
        auto& window = *static_cast<Window*>(data);
        load_from_outside(window, window.backend->origins.remote + "/start");
    });
}

}  // namespace

GtkWidget* create_site_bar(Window& window) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "corvala-site-bar");
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(bar), label, TRUE, TRUE, 0);
    const std::string back = "Back to " + window.backend->product_name;
    GtkWidget* button = gtk_button_new_with_label(back.c_str());
    g_signal_connect(button, "clicked", G_CALLBACK(on_back_to_product), &window);
    gtk_box_pack_end(GTK_BOX(bar), button, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    gtk_widget_hide(bar);
    // The window's own show_all leaves it to update_site_bar.
    gtk_widget_set_no_show_all(bar, TRUE);
    window.site_bar = bar;
    window.site_label = GTK_LABEL(label);
    return bar;
}

void update_site_bar(Window& window, std::string_view uri) {
    if (!window.site_bar) return;
    const auto site = site_outside_product(window.backend->origins, uri);
    if (!site) {
        gtk_widget_hide(window.site_bar);
        return;
    }
    GCharPtr markup(g_markup_printf_escaped("You are on <b>%s</b>, outside %s.", site->c_str(),
                                            window.backend->product_name.c_str()));
    gtk_label_set_markup(window.site_label, markup.get());
    gtk_widget_show(window.site_bar);
}

std::string resolve_start_url(const Origins& origins, std::string_view url) {
    if (!url_scheme(url).empty()) return std::string(url);
    while (url.starts_with('/'))
        url.remove_prefix(1);
    return origins.local + "/" + std::string(url);
}

Status setup_web(GtkBackend& backend, const Config& config) {
    const std::string data_dir = join_path(g_get_user_data_dir(), backend.identifier.c_str());
    // Where the process runs with a cache home of the client's own, that is the engine's.
    const char* cache_home = g_get_user_cache_dir();
    const std::string cache_dir = !config.users_cache_home.empty()
                                      ? std::string(cache_home)
                                      : join_path(cache_home, backend.identifier.c_str());
    backend.data_manager =
        adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    if (!backend.data_manager) return make_error("cannot create the web profile");
    WebKitCookieManager* cookies =
        webkit_website_data_manager_get_cookie_manager(backend.data_manager.get());
    const std::string cookie_file = join_path(data_dir.c_str(), "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    backend.web_context =
        adopt(webkit_web_context_new_with_website_data_manager(backend.data_manager.get()));
    WebKitWebContext* context = backend.web_context.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // Pages run in a web process under bubblewrap and seccomp that sees none of the user's
    // files: the schemes, downloads and dialogs all live in this process. Where the sandbox
    // cannot start, the web process runs unconfined as before, and the client says so once.
    if (auto sandbox = finish_sandbox_probe(backend.sandbox_probe); sandbox) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        // The engine binds the Wayland socket as $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY; a display
        // named by an absolute path (which libwayland accepts) has to be added as it is.
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        if (wayland && wayland[0] == '/') {
            webkit_web_context_add_path_to_sandbox(context, wayland, TRUE);
        }
    } else {
        g_printerr("corvala: web content runs without a sandbox: %s\n",
                   sandbox.error().description().c_str());
    }
    // The loading page's probe and the hand-over go to the remote origin: its name is
    // resolved while the window is built and the web process starts, not after.
    if (auto remote = url::parse(config.origins.remote); remote && !remote->hostname().empty())
        webkit_web_context_prefetch_dns(context, remote->hostname().c_str());

    const char* asset_scheme = config.origins.asset_scheme.c_str();
    const char* ipc_scheme = config.origins.ipc_scheme.c_str();
    webkit_web_context_register_uri_scheme(context, asset_scheme, on_asset_scheme, &backend,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_scheme, &backend, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    // Page calls come from https pages (so the scheme must count as secure, or the fetch is
    // mixed content) and from the local origin, always cross-origin: CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &backend);

    backend.web_settings = adopt(webkit_settings_new());
    WebKitSettings* web = backend.web_settings.get();
    webkit_settings_set_enable_javascript(web, TRUE);
    apply_rendering(web, config);
    webkit_settings_set_enable_webgl(web, TRUE);
    webkit_settings_set_enable_media(web, TRUE);
    webkit_settings_set_enable_media_stream(web, TRUE);
    webkit_settings_set_enable_mediasource(web, TRUE);
    webkit_settings_set_enable_media_capabilities(web, TRUE);
    webkit_settings_set_enable_webaudio(web, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(web, FALSE);
    // Every window.open reaches the navigation policy, which hands it to the system once per
    // press of the document that asked, a press the engine does not know of included (a
    // choice in the page's menu, the answer to its dialog); it never opens a web view.
    webkit_settings_set_javascript_can_open_windows_automatically(web, TRUE);
    compat::enable_feature(web, "MediaRecorder");
    if (config.web_inspector) {
        webkit_settings_set_enable_developer_extras(web, TRUE);
        g_printerr(
            "corvala: the web inspector is on: \"Inspect Element\" in a page's context "
            "menu\n");
    }

    backend.content_manager = adopt(webkit_user_content_manager_new());
    const std::string bridge = bridge_script(config);
    const Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(backend.content_manager.get(), script.get());
    install_call_filter(backend, cache_dir);
    install_press_reports(backend);
    return {};
}

WebKitWebView* create_web_view(GtkBackend& backend, Window& window) {
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context.get(),
                                     "settings", backend.web_settings.get(), "user-content-manager",
                                     backend.content_manager.get(), nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "load-failed-with-tls-errors",
                     G_CALLBACK(on_load_failed_with_tls_errors), &window);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &window);
    return view;
}

}  // namespace corvala::gtk
