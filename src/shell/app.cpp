/*
 * Joins the platform backend to the application: the backend reports windows, menus, trays, page
 * calls and async results to App, which passes them to services, listeners and commands and sends
 * operations, scripts and answers back. Builder fills an App and starts its backend; run then
 * creates the windows, calls the setup hook and stays in the backend's loop. A page call passes
 * the caller check, is joined from its pieces, read here or on a worker thread, dispatched under
 * the permission check and answered once. The worker touches none of App's maps: it posts tasks to
 * the UI thread.
 */
#include "shell/app.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

#include "shell/fatal.h"
#include "shell/json_text.h"

namespace corvala {

// Writes by length, as a string_view need not end in a zero byte, and flushes because abort need
// not write out buffered output. No destructor or exit hook runs after this.
void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

// ---- Invoke ---------------------------------------------------------------------------

Invoke::Invoke(std::string command, Json args, std::string window_label, std::string webview_label,
               std::string origin, std::function<void(Result<Json>)> respond, PageGeneration page)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      origin_(std::move(origin)),
      respond_(std::move(respond)),
      page_(page) {}

// An Invoke is answered at most once, by whichever of resolve and reject comes first; later calls
// do nothing. dispatch relies on this when a command answers and then throws.
void Invoke::resolve(Json value) {
    if (!respond_) return;
    auto respond = std::move(respond_);
    // Taken out and cleared before the call, so an answer that leads back here finds nothing to
    // send. The explicit null is needed because a moved-from std::function may still hold
    // something.
    respond_ = nullptr;
    respond(std::move(value));
}

void Invoke::reject(std::string message) {
    if (!respond_) return;
    auto respond = std::move(respond_);
    respond_ = nullptr;
    respond(make_error(std::move(message)));
}

// ---- WebviewWindow ----------------------------------------------------------------------

namespace {
Error window_gone(const std::string& label) {
    return make_error("window not found: " + label);
}

Error too_many_long_calls() {
    return make_error("too many long calls at once (at most " +
                      std::to_string(kMaxPageCallTextInFlight) +
                      " bytes of call text in flight): send it again once the calls before it "
                      "are answered");
}
}  // namespace

// The body of a window operation. A WebviewWindow holds only a label, and its window may have
// closed since the object was made, so the window is looked up at each call. The macro ends in a
// return without a semicolon and must be the whole body of its method.
#define CORVALA_WINDOW_OP(call)                                                                  \
    if (!app_->has_backend() || !app_->backend().has_window(label_)) return window_gone(label_); \
    return app_->backend().call

Status WebviewWindow::show() {
    CORVALA_WINDOW_OP(show(label_));
}
Status WebviewWindow::hide() {
    CORVALA_WINDOW_OP(hide(label_));
}
Status WebviewWindow::unminimize() {
    CORVALA_WINDOW_OP(unminimize(label_));
}
Status WebviewWindow::minimize() {
    CORVALA_WINDOW_OP(minimize(label_));
}
Status WebviewWindow::set_focus() {
    CORVALA_WINDOW_OP(set_focus(label_));
}
Status WebviewWindow::maximize() {
    CORVALA_WINDOW_OP(maximize(label_));
}
Status WebviewWindow::unmaximize() {
    CORVALA_WINDOW_OP(unmaximize(label_));
}
Result<bool> WebviewWindow::is_minimized() {
    CORVALA_WINDOW_OP(is_minimized(label_));
}
Result<bool> WebviewWindow::is_maximized() {
    CORVALA_WINDOW_OP(is_maximized(label_));
}
Result<bool> WebviewWindow::is_fullscreen() {
    CORVALA_WINDOW_OP(is_fullscreen(label_));
}
Result<bool> WebviewWindow::is_decorated() {
    CORVALA_WINDOW_OP(is_decorated(label_));
}
Status WebviewWindow::set_fullscreen(bool on) {
    CORVALA_WINDOW_OP(set_fullscreen(label_, on));
}
Status WebviewWindow::set_always_on_top(bool on) {
    CORVALA_WINDOW_OP(set_always_on_top(label_, on));
}
Status WebviewWindow::set_decorations(bool on) {
    CORVALA_WINDOW_OP(set_decorations(label_, on));
}
Status WebviewWindow::eval(std::string_view script) {
    CORVALA_WINDOW_OP(eval(label_, script));
}
Status WebviewWindow::load_url(std::string_view url) {
    CORVALA_WINDOW_OP(load_url(label_, url));
}
Result<std::string> WebviewWindow::document_origin() {
    CORVALA_WINDOW_OP(document_origin(label_));
}
Status WebviewWindow::navigate(std::string_view script, std::string_view url) {
    CORVALA_WINDOW_OP(navigate(label_, script, url));
}
Status WebviewWindow::set_zoom(double factor) {
    CORVALA_WINDOW_OP(set_zoom(label_, factor));
}
Status WebviewWindow::set_progress_bar(const ProgressBarState& state) {
    CORVALA_WINDOW_OP(set_progress_bar(label_, state));
}
Result<PhysicalSize> WebviewWindow::inner_size() {
    CORVALA_WINDOW_OP(inner_size(label_));
}
Result<PhysicalPosition> WebviewWindow::outer_position() {
    CORVALA_WINDOW_OP(outer_position(label_));
}
Status WebviewWindow::set_inner_size(PhysicalSize size) {
    CORVALA_WINDOW_OP(set_inner_size(label_, size));
}
Status WebviewWindow::set_outer_position(PhysicalPosition position) {
    CORVALA_WINDOW_OP(set_outer_position(label_, position));
}
Result<std::vector<Monitor>> WebviewWindow::available_monitors() {
    // The call takes no label, but it still fails with window_gone when this window no longer
    // exists.
    CORVALA_WINDOW_OP(monitors());
}
// Goes through App and not straight to the backend, because App keeps the handle to put the menu
// back later and to release it when another replaces it.
Status WebviewWindow::set_menu(MenuHandle menu) {
    if (!app_->has_backend() || !app_->backend().has_window(label_)) return window_gone(label_);
    return app_->set_own_menu(label_, menu);
}

#undef CORVALA_WINDOW_OP

// Does not check that the window exists: the listener is kept under the label until unlisten or
// until a window of that label is destroyed.
ListenerId WebviewWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
    return app_->add_window_listener(label_, std::move(listener));
}

// ---- App ------------------------------------------------------------------------------------

App::~App() = default;

// Takes over the handle only on success; after a failure the caller still owns it and the earlier
// menu stays recorded. The backend must exist, which WebviewWindow::set_menu has checked.
Status App::set_own_menu(const std::string& window_label, MenuHandle menu) {
    if (auto shown = backend_->set_window_menu(window_label, menu); !shown) return shown;
    if (auto it = own_menus_.find(window_label); it != own_menus_.end()) {
        // The old menu is released only after the new one is in place. Setting the same handle
        // again must not release it, as it is the one now shown.
        if (it->second != menu) backend_->menu_release(it->second);
        it->second = menu;
    } else {
        own_menus_.emplace(window_label, menu);
    }
    return {};
}

// Having nothing to restore, no backend or no such window counts as success.
Status App::restore_own_menu(std::string_view window_label) {
    auto it = own_menus_.find(window_label);
    if (it == own_menus_.end() || !backend_ || !backend_->has_window(window_label)) return {};
    return backend_->set_window_menu(window_label, it->second);
}

std::optional<WebviewWindow> App::get_webview_window(std::string_view label) {
    if (!backend_ || !backend_->has_window(label)) return std::nullopt;
    return WebviewWindow(*this, std::string(label));
}

// Handler 7, event "saved" with id 3 and payload text {"a":1} give
// window.__CORVALA__&&window.__CORVALA__.__deliver(7,"saved",3,"{\"a\":1}"). The leading test
// makes the script do nothing in a page without that object. The name goes through to_json_text as
// well, so quotes in it cannot end the literal.
std::string delivery_script(std::uint64_t handler, const Event& event) {
    std::string script = "window.__CORVALA__&&window.__CORVALA__.__deliver(";
    script += std::to_string(handler);
    script += ',';
    script += to_json_text(Json(event.name));
    script += ',';
    script += std::to_string(event.id);
    script += ',';
    // The payload travels as a string literal and the page reads it with JSON.parse: pasted in
    // as code, {"__proto__": ...} would set the object's prototype instead of a key.
    script += to_json_text(Json(event.payload));
    script += ')';
    return script;
}

// An empty window_label means the pages of every window. A script that cannot be run is passed
// over, so one failing page does not keep the event from the others.
void App::deliver_to_pages(std::string_view window_label, const Event& event) {
    if (!backend_) return;
    page_listeners_.dispatch([&](ListenerId id, const PageListener& listener) {
        if (listener.event != event.name) return;
        if (!window_label.empty() && listener.window_label != window_label) return;
        Event delivered = event;
        delivered.id = id;
        (void)backend_->eval(listener.webview_label, delivery_script(listener.handler, delivered));
    });
}

Status App::emit(std::string_view event, const Json& payload) {
    return emit_to({}, event, payload);
}

// The label narrows only the pages: native listeners hear the event whichever window it is meant
// for, and they hear it first. The payload is turned into text once for all of them.
Status App::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
    Event e{std::string(event), 0, to_json_text(payload)};
    native_listeners_.dispatch([&](ListenerId id, const NativeListener& listener) {
        if (listener.event != e.name) return;
        // Each listener gets its own copy, carrying its own id in place of the 0 set above.
        Event delivered = e;
        delivered.id = id;
        listener.fn(delivered);
    });
    deliver_to_pages(window_label, e);
    return {};
}

ListenerId App::listen_any(std::string event, std::function<void(const Event&)> listener) {
    return native_listeners_.add({std::move(event), std::move(listener)});
}

void App::unlisten(ListenerId id) {
    // The registries share one counter: at most one of them holds `id`.
    (void)(native_listeners_.remove(id) || page_listeners_.remove(id) ||
           window_listeners_.remove(id) || menu_listeners_.remove(id));
}

ListenerId App::on_menu_event(std::function<void(App&, const std::string&)> listener) {
    return menu_listeners_.add(std::move(listener));
}

ListenerId App::add_window_listener(std::string label,
                                    std::function<void(const WindowEvent&)> listener) {
    return window_listeners_.add({std::move(label), std::move(listener)});
}

// The callbacks are recorded only once the backend has made the tray, so a failed creation leaves
// nothing behind in trays_.
Status App::create_tray(TrayIconDesc desc, std::function<void(App&, const std::string&)> on_menu,
                        std::function<void(App&, const TrayEvent&)> on_event) {
    if (!backend_) return make_error("no backend");
    if (auto status = backend_->tray_create(desc); !status) return status;
    trays_.push_back({desc.id, std::move(on_menu), std::move(on_event)});
    return {};
}

Status App::remove_tray(std::string_view id) {
    if (!backend_) return make_error("no backend");
    // The record is dropped even when the backend reports a failure, so the tray's callbacks are
    // not called for later events; the caller still gets the backend's status.
    Status removed = backend_->tray_remove(id);
    std::erase_if(trays_, [&](const Tray& tray) { return tray.id == id; });
    return removed;
}

Result<bool> App::tray_shown(std::string_view id) {
    if (!backend_) return make_error("no backend");
    return backend_->tray_shown(id);
}

void App::register_command(std::string full_name, PluginCommand command) {
    // Registering a name again replaces the earlier command.
    commands_[std::move(full_name)] = std::move(command);
}

Status App::exit(int code) {
    if (!backend_) return make_error("no event loop");
    return backend_->quit(code);
}

// Records the request and returns the id under which on_async_result expects its result. With a
// page given, on_page_gone cancels the request when that page goes; without one it waits however
// many pages come and go.
std::uint64_t App::begin_async(std::function<void(Result<Json>)> done,
                               std::optional<PageRef> page) {
    std::uint64_t id = next_request_++;
    pending_[id] = Pending{std::move(done), std::move(page)};
    return id;
}

void App::on_page_gone(
    std::function<void(App&, const std::string& webview, PageGeneration last)> listener) {
    (void)page_gone_listeners_.add(std::move(listener));
}

// Returns the code the backend's loop ended with, after the services' exit work. The function
// handed to the backend does the start in a fixed order: windows, setup hook, showing, on_running.
int App::run() {
    if (!backend_) fatal("Failed to setup app: no backend");
    // Long page calls come and go as blocks of many MiB (the engine's copy of the call, its
    // text, the text read). glibc would serve them from the heap once the first one is freed
    // and keep them resident for the rest of the run; with a fixed threshold every block of
    // 4 MiB and more is mapped for its own and returned when freed.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    int code = backend_->run([this] {
        for (const auto& window : context_.config.windows) {
            // The start runs inside the backend's loop call and has no status to return, so a
            // window or setup failure ends the process through fatal.
            if (auto status = backend_->create_window(window); !status)
                fatal("Failed to setup app: " + status.error().description());
            // The services hear of each window before the next one is created and before the setup
            // hook runs.
            for (auto& service : services_)
                if (service.on_window_created) service.on_window_created(*this, window.label);
        }
        if (setup_) {
            if (auto status = setup_(*this); !status)
                fatal("Failed to setup app: " + status.error().description());
        }
        // Shown once the setup hook has furnished them (the menu bar changes a window's
        // size), still before the first event is dispatched.
        for (const auto& window : context_.config.windows) {
            // Asked again because the setup hook may have closed the window. Failing to show or
            // focus one is not fatal.
            if (window.visible && backend_->has_window(window.label))
                (void)backend_->show(window.label);
            if (window.focus && backend_->has_window(window.label))
                (void)backend_->set_focus(window.label);
        }
        for (auto& service : services_)
            if (service.on_running) service.on_running(*this);
    });
    run_exit_work();
    return code;
}

void App::run_exit_work() {
    for (auto& service : services_)
        if (service.on_exit) service.on_exit(*this);
}

// ---- BackendHost ----------------------------------------------------------------------------

void App::on_window_event(const std::string& label, const WindowEvent& event) {
    // Services hear the event before the window's own listeners.
    for (auto& service : services_)
        if (service.on_window_event) service.on_window_event(*this, label, event);
    window_listeners_.dispatch([&](ListenerId, const WindowListener& listener) {
        if (listener.label == label) listener.fn(event);
    });
    // Cleared only after the listeners have heard Destroyed themselves. A later window of the same
    // label then starts without the listeners of the old one.
    if (event.kind == WindowEvent::Kind::Destroyed) {
        window_listeners_.remove_if(
            [&](ListenerId, const WindowListener& l) { return l.label == label; });
        page_listeners_.remove_if(
            [&](ListenerId, const PageListener& l) { return l.window_label == label; });
        // Each window holds one web view with the window's label: its every page is gone.
        on_page_gone(label, std::numeric_limits<PageGeneration>::max());
        // With the last window gone there is nothing left to show: end the application.
        if (backend_ && backend_->window_labels().empty()) (void)exit(0);
    }
}

// Both the application's listeners and every tray with an on_menu callback get the identifier,
// whichever menu it came from. A handler must therefore pass over identifiers it does not know, as
// handle_menu_event does.
void App::on_menu_event(const std::string& item_id) {
    menu_listeners_.dispatch([&](ListenerId, const auto& listener) { listener(*this, item_id); });
    // A copy, because a callback may create or remove a tray and so change trays_ during the loop.
    const auto trays = trays_;
    for (const auto& tray : trays)
        if (tray.on_menu) tray.on_menu(*this, item_id);
}

void App::on_tray_event(const TrayEvent& event) {
    // Copied for the same reason as in on_menu_event.
    const auto trays = trays_;
    for (const auto& tray : trays)
        if (tray.id == event.id && tray.on_event) tray.on_event(*this, event);
}

void App::on_shortcut(const Shortcut& shortcut, ShortcutState state) {
    if (shortcut_handler) shortcut_handler(*this, shortcut, state);
}

void App::on_deep_link_announcement(const std::string& json_text) {
    if (deep_link_announcement_handler) deep_link_announcement_handler(*this, json_text);
}

void App::on_activate() {
    if (activate_handler) activate_handler(*this);
}

void App::on_display_lost() {
    run_exit_work();
}

// An id that is not pending is ignored: its request was answered before, for instance when
// on_page_gone cancelled it.
void App::on_async_result(std::uint64_t request_id, Result<Json> result) {
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return;
    // The entry is gone before done runs, since done may begin another request and change the map.
    auto done = std::move(it->second.done);
    pending_.erase(it);
    done(std::move(result));
}

void App::on_page_gone(const std::string& webview_label, PageGeneration page) {
    // Drops what belongs to the page in turn: its listeners, its calls being read or pieced
    // together, then its pending requests. Destroying a window passes the largest generation,
    // which covers all its pages.
    page_listeners_.remove_if([&](ListenerId, const PageListener& l) {
        return PageRef{l.webview_label, l.page}.gone_with(webview_label, page);
    });
    // Large calls of a gone page still being read are not carried out for the next one.
    std::erase_if(reading_, [&](const auto& entry) {
        return PageRef{entry.second.webview_label, entry.second.page}.gone_with(webview_label,
                                                                                page);
    });
    // An unfinished call holds room in reading_text_, which drop_pieced_call gives back.
    if (auto it = pieced_.find(webview_label);
        it != pieced_.end() &&
        PageRef{webview_label, it->second.page}.gone_with(webview_label, page))
        drop_pieced_call(it);
    // Collected first and answered after the loop, because done may begin or finish other requests
    // and make the iterator invalid.
    std::vector<std::pair<std::uint64_t, std::function<void(Result<Json>)>>> cancelled;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.page && it->second.page->gone_with(webview_label, page)) {
            cancelled.emplace_back(it->first, std::move(it->second.done));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [id, done] : cancelled) {
        // The dialog goes by the id of its request. done is still called, with an error, so
        // whoever waits for it learns that it has ended.
        if (backend_) backend_->close_dialog(id);
        done(make_error("cancelled: the page that asked is gone"));
    }
    page_gone_listeners_.dispatch(
        [&](ListenerId, const auto& listener) { listener(*this, webview_label, page); });
}

// Sends {"ok":true,"value":...} or {"ok":false,"error":"..."}, at most once per request: respond
// is cleared before use. Small answers are written at once, large ones on the worker, so a large
// answer can reach the page after a small one given later.
void App::answer_page(PageRequest& request, Result<Json> result) {
    if (!request.respond) return;
    auto respond = std::move(request.respond);
    request.respond = nullptr;
    auto answer = std::make_shared<Json>(
        result.ok() ? Json{{"ok", true}, {"value", std::move(result.value())}}
                    : Json{{"ok", false}, {"error", result.error().description()}});
    if (!larger_than(*answer, kInlinePageAnswerValues)) {
        respond(to_json_text(*answer));
        return;
    }
    // Writing and freeing millions of values (an image's pixels) is the worker's. The means to
    // answer stay on the UI thread, which answers the page: the worker sees only the id.
    const std::uint64_t id = next_writing_++;
    // Only the id crosses to the worker and back; the function that answers waits here.
    writing_.emplace(id, std::move(respond));
    off_ui_thread([this, id, answer = std::move(answer)]() mutable {
        // Held by shared pointers because std::function needs closures that can be copied, and a
        // copy must not double a text this large.
        auto text = std::make_shared<std::string>(to_json_text(*answer));
        // The last reference, so the values are freed here on the worker and not on the UI thread.
        answer.reset();
        on_ui_thread([this, id, text] {
            auto it = writing_.find(id);
            if (it == writing_.end()) return;
            auto send = std::move(it->second);
            writing_.erase(it);
            send(std::move(*text));
        });
    });
}

// Without a check configured every caller is refused.
Status App::check_page_caller(const std::string& window_label, const std::string& origin,
                              const std::string& top_origin) {
    if (!context_.permissions.check_caller)
        return make_error("page calls not allowed: no capability");
    return context_.permissions.check_caller(window_label, origin, top_origin);
}

void App::on_page_request(PageRequest request) {
    // Who calls is decided before anything of the call is read: a refused caller costs nothing.
    if (auto heard = check_page_caller(request.window_label, request.origin, request.top_origin);
        !heard) {
        answer_page(request, heard.error());
        return;
    }
    // False means the request has been dealt with: the piece was answered or refused. True means
    // request.body now holds the whole text and goes on like a call sent in one.
    if (request.piece && !add_call_piece(request)) return;
    // Calls are dispatched in arrival order: while a large call is read off the UI thread,
    // the calls after it wait their turn. A call too long to be heard is refused at once.
    const std::size_t size = request.body.size();
    // Read here are calls over the limit, which are only refused, and short calls with none being
    // read. A short call that arrives while a long one is on the worker goes behind it instead of
    // overtaking it.
    if (size > kMaxPageCallText || (size <= kInlinePageCallText && reading_.empty())) {
        Result<PageCall> call = read_page_call(std::move(request.body));
        dispatch_page_call(std::move(request), std::move(call), false);
        return;
    }
    // Only long calls are refused for want of room. A short one that has to wait is let through,
    // though read_off_thread counts its size too.
    if (size > kInlinePageCallText && reading_text_ + size > kMaxPageCallTextInFlight) {
        answer_page(request, too_many_long_calls());
        return;
    }
    read_off_thread(std::move(request));
}

// Joins a call sent in pieces, one call at a time for each web view. A call of length 10 sent as
// 4, 4 and 2 bytes comes with offsets 0, 4 and 8: the first two are answered with null and return
// false, the third completes the text and returns true unanswered.
bool App::add_call_piece(PageRequest& request) {
    auto under_way = pieced_.find(request.webview_label);
    // Any piece that does not go on with the call under way ends it.
    const auto refuse = [&](Error error) {
        // Refusing after the call has been dropped is fine: drop_pieced_call leaves the iterator
        // at the end and then does nothing.
        drop_pieced_call(under_way);
        answer_page(request, std::move(error));
        return false;
    };
    auto piece = read_call_piece(*request.piece);
    if (!piece) return refuse(piece.error());
    // Checked before the length is used to reserve memory below.
    if (piece->length > kMaxPageCallText) return refuse(page_call_too_large());
    if (piece->offset == 0) {
        // A new call: one its page left unfinished is given up.
        drop_pieced_call(under_way);
        // Counted after the unfinished call was dropped, so the room it held is free for the new
        // one.
        if (reading_text_ + piece->length > kMaxPageCallTextInFlight)
            return refuse(too_many_long_calls());
        PiecedCall call{piece->call, request.page, piece->length, {}};
        call.text.reserve(piece->length);
        // The whole length is counted from the first piece on, so a call once begun cannot run out
        // of room halfway.
        reading_text_ += piece->length;
        under_way = pieced_.emplace(request.webview_label, std::move(call)).first;
    } else if (under_way == pieced_.end() || under_way->second.call != piece->call ||
               under_way->second.page != request.page ||
               under_way->second.length != piece->length ||
               under_way->second.text.size() != piece->offset) {
        // The offset must equal the text gathered so far, so a piece that is missing, repeated or
        // out of order ends the call, as does one from another page.
        return refuse(make_error("malformed request: a piece of a call that is not under way"));
    }
    std::string& text = under_way->second.text;
    // Compared with what is left, which cannot wrap around: the gathered text never exceeds the
    // length.
    if (request.body.size() > piece->length - text.size())
        return refuse(make_error("malformed request: the pieces are longer than the call"));
    text.append(request.body);
    if (text.size() < piece->length) {
        answer_page(request, Json(nullptr));
        return false;
    }
    // Moved out before the entry is erased. The room is given back by the recorded length, so the
    // emptied text does not matter, and on_page_request counts the call anew if it goes to the
    // worker.
    request.body = std::move(text);
    request.piece.reset();
    drop_pieced_call(under_way);
    return true;
}

// Gives back the call's room and sets the caller's iterator to the end, so dropping twice
// subtracts only once.
void App::drop_pieced_call(std::map<std::string, PiecedCall, std::less<>>::iterator& call) {
    if (call == pieced_.end()) return;
    reading_text_ -= call->second.length;
    pieced_.erase(call);
    call = pieced_.end();
}

void App::off_ui_thread(std::function<void()> job) {
    // The thread is made with the first job and without a lock, so this must be called on the UI
    // thread.
    if (!worker_) worker_ = std::make_unique<JobThread>();
    worker_->push(std::move(job));
}

void App::on_ui_thread(std::function<void()> task) {
    // The task may run after the App is gone, and those posted here use this. The weak pointer has
    // expired by then and the task is skipped.
    backend_->post([alive = std::weak_ptr<char>(alive_), task = std::move(task)] {
        if (alive.lock()) task();
    });
}

// Splits the request: the text goes to the worker, the rest waits in reading_ under an id. The
// size is kept apart because the text is used up by the time it is subtracted.
void App::read_off_thread(PageRequest request) {
    const std::uint64_t id = next_reading_++;
    auto text = std::make_shared<std::string>(std::move(request.body));
    const std::size_t size = text->size();
    reading_text_ += size;
    reading_.emplace(id, std::move(request));
    off_ui_thread([this, id, size, text = std::move(text)]() mutable {
        // An exception becomes an error result, so the task below is still posted, the room given
        // back and the page answered.
        auto call = std::make_shared<Result<PageCall>>([&]() -> Result<PageCall> {
            try {
                return read_page_call(std::move(*text));
            } catch (const std::exception& e) {  // out of memory
                return make_error(std::string("malformed request: ") + e.what());
            }
        }());
        text.reset();
        on_ui_thread([this, id, size, call] {
            // Subtracted whether or not the request still waits: on_page_gone erases it from
            // reading_ but leaves the total, since the text stays in memory until the worker is
            // done.
            reading_text_ -= size;
            on_call_read(id, std::move(*call));
        });
    });
}

void App::on_call_read(std::uint64_t id, Result<PageCall> call) {
    auto it = reading_.find(id);
    if (it == reading_.end()) return;  // its page has gone meanwhile
    PageRequest request = std::move(it->second);
    reading_.erase(it);
    // Also true for a short call that had to wait its turn; its arguments are then freed on the
    // worker as well.
    dispatch_page_call(std::move(request), std::move(call), true);
}

void App::dispatch_page_call(PageRequest request, Result<PageCall> call, bool long_call) {
    if (!call) {
        answer_page(request, call.error());
        return;
    }
    // The page's answer outlives this frame when a command answers later (dialogs).
    auto respond = std::make_shared<PageRequest>(std::move(request));
    // The answering function shares the request, so a command may answer after this method has
    // returned; answer_page sees to it that only the first answer is sent.
    Invoke invoke(
        std::move(call->command), std::move(call->args), respond->window_label,
        respond->webview_label, respond->origin,
        [this, respond](Result<Json> result) { answer_page(*respond, std::move(result)); },
        respond->page);
    dispatch(invoke);
    // Commands have copied what they keep; a long call's arguments are freed on the worker.
    if (long_call) off_ui_thread([args = std::make_shared<Json>(invoke.release_args())] {});
}

// Tries the permission check, then the application's handler, then the registered commands.
// Whatever is thrown on the way becomes a rejection, which does nothing if the command has already
// answered.
void App::dispatch(Invoke& invoke) {
    try {
        // Without a check configured no command runs.
        if (!context_.permissions.check_call) {
            invoke.reject("command " + invoke.command() + " not allowed: no capability");
            return;
        }
        if (auto allowed = context_.permissions.check_call(invoke.command(), invoke.window_label(),
                                                           invoke.origin());
            !allowed) {
            invoke.reject(allowed.error().description());
            return;
        }
        // The handler returns true for a command it has taken, so it comes before a registered
        // command of the same name.
        if (command_handler_ && command_handler_(*this, invoke)) return;
        if (auto it = commands_.find(invoke.command()); it != commands_.end()) {
            it->second(*this, invoke);
            return;
        }
        invoke.reject("command " + invoke.command() + " not found");
    } catch (const std::exception& e) {
        invoke.reject(e.what());
    } catch (...) {
        invoke.reject("command " + invoke.command() + " failed");
    }
}

ListenerId App::listen_from_page(const Invoke& from, std::string event, std::uint64_t handler) {
    // Stores the page's generation so that on_page_gone can drop the listener with its page;
    // handler is the number handed back to the page in delivery_script.
    return page_listeners_.add({from.window_label(), from.webview_label(), std::move(event),
                                handler, from.page().generation});
}

void App::unlisten_from_page(ListenerId id, std::string_view webview_label) {
    // Both must match, so a page cannot remove a listener of another web view by its id.
    page_listeners_.remove_if([&](ListenerId listener, const PageListener& l) {
        return listener == id && l.webview_label == webview_label;
    });
}

Status App::create_backend() {
    // Lets build ask before each service that needs the backend and once more at the end, while it
    // is made only once.
    if (backend_) return {};
    if (!backend_factory_) return make_error("no platform backend configured");
    auto backend = backend_factory_();
    if (!backend) return backend.error();
    backend_ = std::move(backend.value());
    if (auto status = backend_->init(*this, context_); !status) {
        // A backend that failed to start is not kept, so the App counts as having none.
        backend_.reset();
        return status;
    }
    return {};
}

// ---- Builder --------------------------------------------------------------------------------

Builder& Builder::plugin(Service service) {
    // The order of these calls is the order in which services start and hear later events.
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::backend(BackendFactory factory) {
    factory_ = std::move(factory);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context) {
    // The context can be moved out because the other build calls this function at most once.
    return build([&context]() -> Result<Context> { return std::move(context); });
}

Result<std::unique_ptr<App>> Builder::build(const std::function<Result<Context>()>& make_context) {
    std::unique_ptr<App> app(new App());
    bool made = false;
    auto backend_with_context = [&]() -> Status {
        // Remembered apart from the backend, because several services may ask and the context must
        // be made a single time.
        if (!made) {
            auto context = make_context();
            if (!context) return context.error();
            app->context_ = std::move(context.value());
            made = true;
        }
        return app->create_backend();
    };
    // The parts are moved out of the builder, which has no handler, hook, factory or services left
    // for a second build.
    app->command_handler_ = std::move(handler_);
    app->setup_ = std::move(setup_);
    app->backend_factory_ = std::move(factory_);
    app->services_ = std::move(services_);
    // Put in before any service starts, so that an init can already find the managed state.
    for (auto& put : pending_state_)
        put(*app);
    // Services start in registration order; the context is made and the toolkit loaded just
    // before the first service that needs them, so a service that ends the process before
    // that pays for neither.
    for (std::size_t i = 0; i < app->services_.size(); ++i) {
        const Service& service = app->services_[i];
        if (service.needs_backend) {
            if (auto status = backend_with_context(); !status) return status.error();
        }
        if (service.init) {
            // The service's name leads the message: a service "store" failing with "disk full"
            // gives "store: disk full".
            if (auto status = service.init(*app); !status)
                return make_error(service.name + ": " + status.error().description());
        }
    }
    // Makes the backend when no service asked for it; otherwise this does nothing.
    if (auto status = backend_with_context(); !status) return status.error();
    return app;
}

}  // namespace corvala
