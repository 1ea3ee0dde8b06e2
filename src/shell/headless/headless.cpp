/*
 * Plays the part of a desktop in memory: windows, menus, trays, shortcuts and the clipboard are
 * plain records that the calls change and read back. Most operations first pass through record,
 * which appends a line to the log and returns an error if a planned failure matches, and they
 * change state only after that. Traffic the other way, such as window events and page requests, is
 * handed straight to the host that init stored, so init has to come first. Work given to post
 * waits in a queue guarded by a mutex until run, run_posted or wait_posted drains it on the
 * calling thread. Dialogs, and clipboard reads or shortcuts set to be deferred, stay pending until
 * the caller supplies their outcome.
 */
#include "shell/headless/headless.h"

#include <algorithm>
#include <cstdio>

namespace corvala::headless {

std::string format_double(double value) {
    char text[64];
    // Seventeen significant digits are enough to read the same double back, so 0.1 comes out as
    // 0.10000000000000001 while 1.5 stays 1.5.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string predefined_name(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::Separator:
            return "Separator";
        case PredefinedItem::Undo:
            return "Undo";
        case PredefinedItem::Redo:
            return "Redo";
        case PredefinedItem::Cut:
            return "Cut";
        case PredefinedItem::Copy:
            return "Copy";
        case PredefinedItem::Paste:
            return "Paste";
        case PredefinedItem::SelectAll:
            return "SelectAll";
        case PredefinedItem::Minimize:
            return "Minimize";
        case PredefinedItem::Quit:
            return "Quit";
    }
    // Reached only if kind holds a value that none of the cases names.
    return "Unknown";
}

// Modifiers come out in a fixed order whatever order they were set in, so equal shortcuts give
// equal text. Shift and Control together with the code KeyA give "Control+Shift+KeyA"; with no
// modifier the text is the code alone.
std::string shortcut_text(const Shortcut& shortcut) {
    std::string text;
    auto add = [&](Modifier modifier, const char* name) {
        if (shortcut.modifiers & static_cast<std::uint32_t>(modifier)) {
            text += name;
            text += '+';
        }
    };
    add(Modifier::Control, "Control");
    add(Modifier::Shift, "Shift");
    add(Modifier::Alt, "Alt");
    add(Modifier::Super, "Super");
    return text + shortcut.code;
}

namespace {

const char* flag(bool on) {
    return on ? "true" : "false";
}

std::string progress_text(const ProgressBarState& state) {
    static const char* const names[] = {"none", "normal", "indeterminate", "paused", "error"};
    // The status serves as an index, so the order of names has to follow the numeric values of the
    // enum; a status added there needs an entry here too.
    std::string text = names[static_cast<int>(state.status)];
    if (state.progress) text.append(" ").append(std::to_string(*state.progress));
    return text;
}

}  // namespace

HeadlessBackend::HeadlessBackend() {
    // The first monitor counts as the primary one, and it is the one create_window centres on.
    monitors_.push_back(Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0});
}

// Picks the lines whose first word equals one of ops, in the order they were logged. The whole
// word has to match, so "show" does not pick up a line starting with another operation's longer
// name.
std::vector<std::string> HeadlessBackend::log_of(
    std::initializer_list<std::string_view> ops) const {
    std::vector<std::string> lines;
    for (const std::string& line : log_) {
        // A line without a space gives npos, and substr then yields the whole line, which is how a
        // bare "init" is found.
        std::string_view name = std::string_view(line).substr(0, line.find(' '));
        if (std::find(ops.begin(), ops.end(), name) != ops.end()) lines.push_back(line);
    }
    return lines;
}

// Plans a failure for a later call that reaches record. Without arg it matches the operation
// whatever its argument, and with an empty message record makes up a text from the operation's
// name.
void HeadlessBackend::fail(std::string op, Times times, std::optional<std::string> arg,
                           std::string message) {
    failures_.push_back({std::move(op), std::move(arg), times, std::move(message)});
}

// Builds lines such as "set_title main Hello" from its three parts, leaving out empty ones
// together with their space. The line is logged before failures are looked at, so a call that is
// made to fail still shows in the log.
Status HeadlessBackend::record(std::string_view op, std::string_view arg, std::string_view rest) {
    std::string line(op);
    if (!arg.empty()) line.append(" ").append(arg);
    if (!rest.empty()) line.append(" ").append(rest);
    log_.push_back(std::move(line));
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        // The first entry that matches decides, in the order fail added them. The rest text takes
        // no part in the match.
        if (it->op != op || (it->arg && *it->arg != arg)) continue;
        // The message has to be copied out before the erase below destroys the entry it comes
        // from.
        std::string message = it->message.empty() ? "headless: " + it->op + " failed" : it->message;
        // Erasing invalidates the iterator, which is harmless because the function returns
        // straight after. Entries with any other Times value stay and match again.
        if (it->times == Times::Once) failures_.erase(it);
        return make_error(std::move(message));
    }
    return {};
}

// The common start of the window operations: log, apply a planned failure, then look the window
// up. A call for an unknown label is therefore logged too, and a planned failure wins over the
// missing window. The pointer leads into windows_ and must not be used once that window is
// removed.
Result<WindowState*> HeadlessBackend::find(std::string_view op, std::string_view label,
                                           std::string_view rest) {
    if (auto status = record(op, label, rest); !status) return status.error();
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("headless: no window " + std::string(label));
    return &it->second;
}

// Looks a window up without logging, so inspecting state this way neither adds a line nor uses up
// a planned failure.
WindowState* HeadlessBackend::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// Keeps windows_ and window_order_ in step, since a label left in only one of them would make
// has_window and window_labels disagree. It tells the host nothing; close does that.
void HeadlessBackend::remove_window(std::string_view label) {
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    std::erase(window_order_, std::string(label));
}

const MenuRecord* HeadlessBackend::menu_record(MenuHandle handle) const {
    auto it = menus_.find(handle);
    return it == menus_.end() ? nullptr : &it->second;
}

// Describes the direct children as text in the order they were appended: the label for ordinary
// nodes, "---" for a separator and, for example, "[Copy]" for another predefined item. An unknown
// handle gives an empty list. Released children are still listed, because menu_release keeps their
// records.
std::vector<std::string> HeadlessBackend::child_labels(MenuHandle handle) const {
    std::vector<std::string> labels;
    const MenuRecord* node = menu_record(handle);
    if (!node) return labels;
    for (MenuHandle child : node->children) {
        const MenuRecord* c = menu_record(child);
        if (!c) continue;
        if (c->kind != MenuRecord::Kind::Predefined)
            labels.push_back(c->label);
        else if (c->predefined == PredefinedItem::Separator)
            labels.push_back("---");
        else
            labels.push_back(std::string("[").append(predefined_name(c->predefined)).append("]"));
    }
    return labels;
}

// ---- events towards the application ---------------------------------------------------------

BackendHost& HeadlessBackend::host() {
    // There is no reference to return before init has succeeded, so the process stops here with a
    // message.
    if (!host_) {
        std::fputs("headless backend used before init\n", stderr);
        std::abort();
    }
    return *host_;
}

// Only passes the event on and leaves WindowState as it is: delivering a focus event, say, does
// not set focused, and the label is not checked against windows_.
void HeadlessBackend::deliver_window_event(const std::string& label, const WindowEvent& event) {
    host().on_window_event(label, event);
}

void HeadlessBackend::activate_menu_item(const std::string& item_id) {
    host().on_menu_event(item_id);
}

void HeadlessBackend::deliver_tray_event(const TrayEvent& event) {
    host().on_tray_event(event);
}

void HeadlessBackend::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
    host().on_shortcut(shortcut, state);
}

void HeadlessBackend::announce_deep_links(const std::string& json_text) {
    host().on_deep_link_announcement(json_text);
}

// Returns a slot that is empty until the host replies, so a caller can look at it again after
// running posted work. Without top_origin the page counts as its own top, with origin used for
// both.
std::shared_ptr<const std::optional<std::string>> HeadlessBackend::send_page_call(
    const std::string& window_label, const std::string& origin, const std::string& json_text,
    std::optional<std::string> top_origin) {
    return send_request(window_label, origin, top_origin.value_or(origin),
                        encode_page_call(json_text), std::nullopt);
}

std::shared_ptr<const std::optional<std::string>> HeadlessBackend::send_call_piece(
    const std::string& window_label, const std::string& origin, std::string text,
    std::string piece) {
    // The text goes out as given here, without the encoding that send_page_call applies.
    return send_request(window_label, origin, origin, std::move(text), std::move(piece));
}

std::shared_ptr<const std::optional<std::string>> HeadlessBackend::send_request(
    const std::string& window_label, const std::string& origin, const std::string& top_origin,
    std::string text, std::optional<std::string> piece) {
    // The slot is shared between the caller and the reply function, so a reply that arrives after
    // this function has returned still has somewhere to write.
    auto answer = std::make_shared<std::optional<std::string>>();
    const WindowState* state = window(window_label);
    PageRequest request{window_label,
                        window_label,
                        origin,
                        top_origin,
                        std::move(text),
                        [answer](std::string json) { *answer = std::move(json); },
                        state ? state->page : 0,
                        std::move(piece)};
    host().on_page_request(std::move(request));
    return answer;
}

// For calls the host answers before on_page_request returns. The slot is read once and then let
// go, so an answer that comes later is not seen and the result is empty; send_page_call keeps the
// slot for that case.
std::optional<std::string> HeadlessBackend::page_call(const std::string& window_label,
                                                      const std::string& origin,
                                                      const std::string& json_text,
                                                      std::optional<std::string> top_origin) {
    return *send_page_call(window_label, origin, json_text, std::move(top_origin));
}

void HeadlessBackend::replace_page(const std::string& window_label) {
    WindowState* state = window(window_label);
    if (!state) return;
    // The counter moves on before the host is told. With page at 3, the host hears that 3 is gone
    // while the window is already at 4, so a request sent from inside on_page_gone carries the new
    // number.
    const PageGeneration gone = state->page++;
    (void)record("page_gone", window_label, std::to_string(gone));
    host().on_page_gone(window_label, gone);
}

// Runs tasks in the order they were posted until the queue is empty, including those that the
// tasks themselves post. A task that posts itself again each time would therefore keep this from
// returning.
void HeadlessBackend::run_posted() {
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers only taking the task out. Calling the task under it would deadlock
            // as soon as the task called post, which locks the same mutex.
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty()) return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
}

bool HeadlessBackend::wait_posted(std::chrono::milliseconds timeout) {
    {
        // This lock has to be released before run_posted takes the same mutex, hence the block
        // around it.
        std::unique_lock lock(posted_mutex_);
        // The predicate makes a queue that already holds work return at once and sends spurious
        // wake-ups back to waiting. False means that nothing was posted within the timeout.
        if (!posted_wake_.wait_for(lock, timeout, [this] { return !posted_.empty(); }))
            return false;
    }
    run_posted();
    return true;
}

// Supplies the outcome of a request that was left pending, such as a dialog or a deferred
// clipboard read. The id is passed on without being looked up in async_requests_ or removed from
// it.
void HeadlessBackend::finish_async(std::uint64_t request_id, Result<Json> result) {
    host().on_async_result(request_id, std::move(result));
}

// ---- Backend: lifecycle ---------------------------------------------------------------------

Status HeadlessBackend::init(BackendHost& host, const Context& context) {
    if (auto status = record("init", ""); !status) return status;
    // Only the addresses are stored, so the host and the context have to live as long as the
    // backend uses them. A planned failure of init returns before this and leaves both unset.
    host_ = &host;
    context_ = &context;
    return {};
}

// There is no event loop to wait in: it calls on_ready, drains the queue once and returns. The
// result is the code of the latest successful quit, or 0 if there was none.
int HeadlessBackend::run(std::function<void()> on_ready) {
    (void)record("run", "");
    if (on_ready) on_ready();
    run_posted();
    return quit_code_.value_or(0);
}

Status HeadlessBackend::quit(int code) {
    if (auto status = record("quit", std::to_string(code)); !status) return status;
    // The code is only remembered; tasks still in the queue run as usual, because run_posted does
    // not look at it.
    quit_code_ = code;
    return {};
}

void HeadlessBackend::post(std::function<void()> task) {
    {
        // The log line is written under the queue's lock, so lines from several threads that post
        // appear in the order of their tasks. A planned failure of post has no effect on the task,
        // which is queued anyway.
        std::lock_guard lock(posted_mutex_);
        (void)record("post", "");
        posted_.push_back(std::move(task));
    }
    // Waking the waiter after the lock is released spares it from blocking on the mutex at once.
    posted_wake_.notify_one();
}

// ---- Backend: windows ----------------------------------------------------------------------

Status HeadlessBackend::create_window(const WindowConfig& config) {
    if (auto status = record("create_window", config.label); !status) return status;
    WindowState state;
    state.config = config;
    state.title = config.title;
    state.decorated = config.decorations;
    // Before init there is no context, and the origin then keeps its default.
    if (context_) state.document_origin = context_->config.origins.remote;
    // The configured size is used as the physical size without scaling, which agrees with the
    // factor of 1.0 that scale_factor reports.
    state.inner_size = {static_cast<std::uint32_t>(config.width),
                        static_cast<std::uint32_t>(config.height)};
    if (config.center && !monitors_.empty()) {
        const Monitor& m = monitors_.front();
        // Half the difference is added to the monitor's origin: 800x600 on 1920x1080 at 0,0 lands
        // at 560,240. The casts to signed matter for a window larger than the monitor, where a
        // width of 2000 gives -40 instead of a huge unsigned value.
        state.position = {m.position.x + (static_cast<std::int32_t>(m.size.width) -
                                          static_cast<std::int32_t>(state.inner_size.width)) /
                                             2,
                          m.position.y + (static_cast<std::int32_t>(m.size.height) -
                                          static_cast<std::int32_t>(state.inner_size.height)) /
                                             2};
    }
    // A label that exists already gets an entirely new state, page counter included, but keeps its
    // place in window_order_, which would otherwise list it twice.
    auto [it, inserted] = windows_.insert_or_assign(config.label, std::move(state));
    (void)it;
    if (inserted) window_order_.push_back(config.label);
    return {};
}

// Neither this nor window_labels goes through record, so they leave no log line and cannot be made
// to fail.
bool HeadlessBackend::has_window(std::string_view label) {
    return windows_.contains(label);
}

std::vector<std::string> HeadlessBackend::window_labels() {
    return window_order_;
}

// Declares found and w in the calling method and returns from that method on an error, so it can
// stand only once in a scope and must come before any change of state. It serves methods returning
// Status and Result alike. A temporary string passed as rest lives until find returns, which
// suffices because record copies it into the log.
#define CORVALA_HEADLESS_WINDOW(op, label, rest) \
    auto found = find(op, label, rest);          \
    if (!found) return found.error();            \
    WindowState& w = **found

// Showing changes visibility alone: it neither focuses the window nor brings it back from being
// minimized.
Status HeadlessBackend::show(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("show", label, "");
    w.visible = true;
    return {};
}

Status HeadlessBackend::hide(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("hide", label, "");
    w.visible = false;
    // A hidden window cannot hold the focus, and a later show does not give it back.
    w.focused = false;
    return {};
}

// Closes at once, without asking the host first. The window is removed before the Destroyed event
// goes out, so a handler that calls has_window for this label gets false.
Status HeadlessBackend::close(std::string_view label) {
    if (auto found = find("close", label); !found) return found.error();
    remove_window(label);
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::Destroyed;
    // Testing host_ directly, instead of calling host(), lets a window be closed before init
    // without aborting.
    if (host_) host_->on_window_event(std::string(label), destroyed);
    return {};
}

Status HeadlessBackend::minimize(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("minimize", label, "");
    w.minimized = true;
    // The focus is dropped as in hide, and unminimize does not restore it; visible stays as it
    // was.
    w.focused = false;
    return {};
}

Status HeadlessBackend::unminimize(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("unminimize", label, "");
    w.minimized = false;
    return {};
}

Status HeadlessBackend::maximize(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("maximize", label, "");
    // Only the flag changes, so inner_size and position go on reporting the values from before.
    w.maximized = true;
    return {};
}

Status HeadlessBackend::unmaximize(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("unmaximize", label, "");
    w.maximized = false;
    return {};
}

void HeadlessBackend::set_activation_token(const ActivationToken& token) {
    (void)record("set_activation_token", token.startup_id + "|" + token.xdg_token);
    // The token waits for the next set_focus, and a second one set before then replaces it. A
    // planned failure of this call is only logged.
    pending_token_ = token;
}

Status HeadlessBackend::set_focus(std::string_view label) {
    const std::string with =
        pending_token_ ? "with " + pending_token_->startup_id + "|" + pending_token_->xdg_token
                       : "";
    // The token is used up before the window is looked up, so a set_focus that fails also consumes
    // it and the next one is logged without a "with" part.
    pending_token_.reset();
    CORVALA_HEADLESS_WINDOW("set_focus", label, with);
    // Clearing all windows first keeps at most one of them focused; w has to be set after the loop
    // because the loop covers it as well.
    for (auto& [name, other] : windows_)
        other.focused = false;
    w.focused = true;
    return {};
}

// Queries are logged like commands, so a planned failure can hit them and reading state through
// them lengthens the log.
Result<bool> HeadlessBackend::is_minimized(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_minimized", label, "");
    return w.minimized;
}

Result<bool> HeadlessBackend::is_maximized(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_maximized", label, "");
    return w.maximized;
}

Result<bool> HeadlessBackend::is_fullscreen(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_fullscreen", label, "");
    return w.fullscreen;
}

Result<bool> HeadlessBackend::is_decorated(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_decorated", label, "");
    return w.decorated;
}

Result<bool> HeadlessBackend::is_visible(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_visible", label, "");
    return w.visible;
}

Result<bool> HeadlessBackend::is_focused(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_focused", label, "");
    return w.focused;
}

Result<bool> HeadlessBackend::is_always_on_top(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("is_always_on_top", label, "");
    return w.always_on_top;
}

Status HeadlessBackend::set_fullscreen(std::string_view label, bool on) {
    CORVALA_HEADLESS_WINDOW("set_fullscreen", label, flag(on));
    // As with maximize, the stored size and position are left alone.
    w.fullscreen = on;
    return {};
}

Status HeadlessBackend::set_always_on_top(std::string_view label, bool on) {
    CORVALA_HEADLESS_WINDOW("set_always_on_top", label, flag(on));
    w.always_on_top = on;
    return {};
}

Status HeadlessBackend::set_decorations(std::string_view label, bool on) {
    CORVALA_HEADLESS_WINDOW("set_decorations", label, flag(on));
    w.decorated = on;
    return {};
}

Status HeadlessBackend::set_title(std::string_view label, std::string_view title) {
    CORVALA_HEADLESS_WINDOW("set_title", label, title);
    // The current title lives apart from config.title, which keeps the one the window was created
    // with.
    w.title = std::string(title);
    return {};
}

Result<std::string> HeadlessBackend::title(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("title", label, "");
    return w.title;
}

Result<PhysicalSize> HeadlessBackend::inner_size(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("inner_size", label, "");
    return w.inner_size;
}

Result<PhysicalSize> HeadlessBackend::outer_size(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("outer_size", label, "");
    // Windows have no frame here, decorated or not, so the outer size equals the inner one and the
    // two positions agree as well.
    return w.inner_size;
}

Result<PhysicalPosition> HeadlessBackend::inner_position(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("inner_position", label, "");
    return w.position;
}

Result<PhysicalPosition> HeadlessBackend::outer_position(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("outer_position", label, "");
    return w.position;
}

Status HeadlessBackend::set_inner_size(std::string_view label, PhysicalSize size) {
    CORVALA_HEADLESS_WINDOW("set_inner_size", label,
                            std::to_string(size.width) + "x" + std::to_string(size.height));
    w.inner_size = size;
    return {};
}

Status HeadlessBackend::set_outer_position(std::string_view label, PhysicalPosition position) {
    CORVALA_HEADLESS_WINDOW("set_outer_position", label,
                            std::to_string(position.x) + "," + std::to_string(position.y));
    w.position = position;
    return {};
}

Result<double> HeadlessBackend::scale_factor(std::string_view label) {
    // The lookup is made for its log line and its errors; the answer is the same for every window.
    CORVALA_HEADLESS_WINDOW("scale_factor", label, "");
    (void)w;
    return 1.0;
}

Result<Theme> HeadlessBackend::theme(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("theme", label, "");
    // The theme comes from the configuration the window was created with.
    return w.config.theme;
}

Status HeadlessBackend::start_dragging(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("start_dragging", label, "");
    (void)w;
    return {};
}

Status HeadlessBackend::set_progress_bar(std::string_view label, const ProgressBarState& state) {
    CORVALA_HEADLESS_WINDOW("set_progress_bar", label, progress_text(state));
    w.progress = state;
    return {};
}

Status HeadlessBackend::eval(std::string_view label, std::string_view script) {
    // The script is written to the log and not run, so nothing that it would do shows up in the
    // state.
    CORVALA_HEADLESS_WINDOW("eval", label, script);
    (void)w;
    return {};
}

Status HeadlessBackend::load_url(std::string_view label, std::string_view url) {
    // Loading leaves document_origin and the page counter untouched; replace_page is the call that
    // moves the counter on.
    CORVALA_HEADLESS_WINDOW("load_url", label, url);
    (void)w;
    return {};
}

// Looks windows_ up directly instead of using find, so the call is not logged, cannot be made to
// fail by plan, and has its own error text for an unknown label.
Result<std::string> HeadlessBackend::document_origin(std::string_view label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return make_error("window not found: " + std::string(label));
    return found->second.document_origin;
}

Status HeadlessBackend::navigate(std::string_view label, std::string_view script,
                                 std::string_view url) {
    std::string rest(script);
    // Logs the script and the target as "script -> url", with "(reload)" standing in for an empty
    // url.
    rest.append(" -> ").append(url.empty() ? std::string_view("(reload)") : url);
    CORVALA_HEADLESS_WINDOW("navigate", label, rest);
    (void)w;
    return {};
}

Status HeadlessBackend::set_zoom(std::string_view label, double factor) {
    // The factor is logged with full precision, so 1.1 reads 1.1000000000000001 and two close
    // factors remain distinct.
    CORVALA_HEADLESS_WINDOW("set_zoom", label, format_double(factor));
    w.zoom = factor;
    return {};
}

Status HeadlessBackend::toggle_devtools(std::string_view label) {
    CORVALA_HEADLESS_WINDOW("toggle_devtools", label, "");
    (void)w;
    return {};
}

#undef CORVALA_HEADLESS_WINDOW

// ---- Backend: monitors ---------------------------------------------------------------------

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
    if (auto status = record("monitors", ""); !status) return status.error();
    return monitors_;
}

Result<Monitor> HeadlessBackend::primary_monitor() {
    if (auto status = record("primary_monitor", ""); !status) return status.error();
    // Reported as an error because there would be no front element to return.
    if (monitors_.empty()) return make_error("headless: no monitor");
    return monitors_.front();
}

Result<PhysicalPosition> HeadlessBackend::cursor_position() {
    if (auto status = record("cursor_position", ""); !status) return status.error();
    return PhysicalPosition{0, 0};
}

// ---- Backend: menus ------------------------------------------------------------------------

Result<MenuHandle> HeadlessBackend::add_node(MenuRecord node) {
    // Handles count upwards and records outlive menu_release, so a number is not handed out again
    // for another node. Callers record their operation first, and a planned failure thus creates
    // no node and uses no handle.
    MenuHandle handle = next_menu_++;
    menus_.emplace(handle, std::move(node));
    return handle;
}

Result<MenuHandle> HeadlessBackend::menu_new() {
    if (auto status = record("menu_new", ""); !status) return status.error();
    // The node keeps the defaults of MenuRecord, its kind among them, while the other makers set
    // the kind themselves.
    return add_node(MenuRecord{});
}

Result<MenuHandle> HeadlessBackend::submenu_new(std::string_view title, bool enabled) {
    if (auto status = record("submenu_new", title, enabled ? "" : "disabled"); !status)
        return status.error();
    MenuRecord node;
    node.kind = MenuRecord::Kind::Submenu;
    node.label = std::string(title);
    node.enabled = enabled;
    return add_node(std::move(node));
}

Result<MenuHandle> HeadlessBackend::item_new(std::string_view id, std::string_view label,
                                             bool enabled, const std::string* accelerator) {
    // The state follows the label in the log, so a disabled item "open" labelled Open with an
    // accelerator of Ctrl+O gives "item_new open Open disabled accel=Ctrl+O". A null accelerator
    // means none and adds nothing.
    std::string rest(label);
    if (!enabled) rest += " disabled";
    if (accelerator) rest += " accel=" + *accelerator;
    if (auto status = record("item_new", id, rest); !status) return status.error();
    MenuRecord node;
    node.kind = MenuRecord::Kind::Item;
    node.id = std::string(id);
    node.label = std::string(label);
    node.enabled = enabled;
    if (accelerator) node.accelerator = *accelerator;
    return add_node(std::move(node));
}

Result<MenuHandle> HeadlessBackend::predefined_new(PredefinedItem kind) {
    if (auto status = record("predefined_new", predefined_name(kind)); !status)
        return status.error();
    MenuRecord node;
    node.kind = MenuRecord::Kind::Predefined;
    node.predefined = kind;
    return add_node(std::move(node));
}

namespace {

// Shared by check and icon items: extra always stands between the optional "disabled" and the
// optional accelerator, as in "Wrap disabled checked accel=F5".
std::string item_rest(std::string_view label, bool enabled, const std::string* accelerator,
                      std::string_view extra) {
    std::string rest(label);
    if (!enabled) rest += " disabled";
    rest.append(" ").append(extra);
    if (accelerator) rest += " accel=" + *accelerator;
    return rest;
}

std::string size_text(const Image& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

}  // namespace

Result<MenuHandle> HeadlessBackend::check_item_new(std::string_view id, std::string_view label,
                                                   bool enabled, bool checked,
                                                   const std::string* accelerator) {
    if (auto status =
            record("check_item_new", id,
                   item_rest(label, enabled, accelerator, checked ? "checked" : "unchecked"));
        !status)
        return status.error();
    MenuRecord node;
    // Stored under the same kind as a plain item, so child_labels shows it by its label without a
    // mark for its state.
    node.kind = MenuRecord::Kind::Item;
    node.id = std::string(id);
    node.label = std::string(label);
    node.enabled = enabled;
    node.checked = checked;
    if (accelerator) node.accelerator = *accelerator;
    return add_node(std::move(node));
}

Result<MenuHandle> HeadlessBackend::icon_item_new(std::string_view id, std::string_view label,
                                                  bool enabled, const Image* icon,
                                                  const std::string* accelerator) {
    if (auto status = record("icon_item_new", id,
                             item_rest(label, enabled, accelerator,
                                       icon ? "icon=" + size_text(*icon) : std::string("no-icon")));
        !status)
        return status.error();
    MenuRecord node;
    node.kind = MenuRecord::Kind::Item;
    node.id = std::string(id);
    node.label = std::string(label);
    node.enabled = enabled;
    // The image is copied into the record; a null icon leaves the field at its default and is
    // logged as "no-icon".
    if (icon) node.icon = *icon;
    if (accelerator) node.accelerator = *accelerator;
    return add_node(std::move(node));
}

Status HeadlessBackend::menu_append(MenuHandle parent, MenuHandle child) {
    if (auto status = record("menu_append", std::to_string(parent), std::to_string(child)); !status)
        return status;
    auto p = menus_.find(parent);
    // Both nodes are checked before the change, so a failed append leaves the tree as it was. The
    // position in children is the position in the menu.
    if (p == menus_.end() || !menus_.contains(child)) return make_error("headless: no menu node");
    p->second.children.push_back(child);
    return {};
}

void HeadlessBackend::menu_release(MenuHandle handle) {
    (void)record("menu_release", std::to_string(handle));
    // The record is marked and not erased, so parents, windows and trays that refer to the handle
    // can still resolve it. Of the uses here, menu_popup is the one that turns a released node
    // away.
    if (auto it = menus_.find(handle); it != menus_.end()) it->second.released = true;
}

Status HeadlessBackend::set_window_menu(std::string_view label, MenuHandle menu) {
    auto found = find("set_window_menu", label, std::to_string(menu));
    if (!found) return found.error();
    // The window is looked up first, so if both are unknown the error names the window.
    if (!menus_.contains(menu)) return make_error("headless: no menu node");
    (*found)->menu = menu;
    return {};
}

Status HeadlessBackend::menu_popup(MenuHandle menu, std::string_view window_label,
                                   std::optional<PhysicalPosition> at) {
    std::string rest = std::to_string(menu) + " ";
    // The line reads, for example, "menu_popup main 3 at=10,20", or ends in "pointer" when no
    // position is given.
    rest += at ? "at=" + std::to_string(at->x) + "," + std::to_string(at->y) : "pointer";
    auto found = find("menu_popup", window_label, rest);
    if (!found) return found.error();
    const MenuRecord* node = menu_record(menu);
    if (!node || node->released) return make_error("headless: no menu node");
    // Submenus and items have handles of the same type, so the kind has to be checked to keep them
    // from being opened as menus of their own.
    if (node->kind != MenuRecord::Kind::Menu) return make_error("headless: not a menu");
    popups_.push_back(Popup{menu, std::string(window_label), at});
    return {};
}

// ---- Backend: tray and system services -----------------------------------------------------

const TrayIconDesc* HeadlessBackend::tray(std::string_view id) const {
    for (const TrayIconDesc& desc : trays_)
        if (desc.id == id) return &desc;
    return nullptr;
}

bool HeadlessBackend::tray_visible(std::string_view id) const {
    // An icon counts as visible unless its id is in hidden_trays_, and an unknown id is never
    // visible.
    return tray(id) &&
           std::find(hidden_trays_.begin(), hidden_trays_.end(), id) == hidden_trays_.end();
}

// Does for trays what find does for windows, with the same order of logging, planned failure and
// lookup. The pointer leads into trays_, so use it before anything is added there or removed.
Result<TrayIconDesc*> HeadlessBackend::find_tray(std::string_view op, std::string_view id,
                                                 std::string_view rest) {
    if (auto status = record(op, id, rest); !status) return status.error();
    for (TrayIconDesc& desc : trays_)
        if (desc.id == id) return &desc;
    return make_error("headless: no tray " + std::string(id));
}

Status HeadlessBackend::tray_create(const TrayIconDesc& desc) {
    if (auto status = record("tray_create", desc.id); !status) return status;
    // Checked before the answer below, so a creation refused for its menu sends no async result
    // and reports through the status alone.
    if (desc.menu && !menus_.contains(*desc.menu)) return make_error("headless: no menu node");
    // The desktop's answer comes at once here: the icon is taken.
    if (desc.ready_request && answer_trays_at_once)
        host().on_async_result(*desc.ready_request, Json(nullptr));
    for (TrayIconDesc& existing : trays_) {
        if (existing.id == desc.id) {
            // Creating an id that exists replaces the icon in its place and makes it visible
            // again, even if it was hidden before.
            existing = desc;
            std::erase(hidden_trays_, desc.id);
            return {};
        }
    }
    trays_.push_back(desc);
    return {};
}

// An empty menu takes the current one away and is logged as "none".
Status HeadlessBackend::tray_set_menu(std::string_view id, std::optional<MenuHandle> menu) {
    auto tray = find_tray("tray_set_menu", id, menu ? std::to_string(*menu) : "none");
    if (!tray) return tray.error();
    if (menu && !menus_.contains(*menu)) return make_error("headless: no menu node");
    (*tray)->menu = menu;
    return {};
}

Status HeadlessBackend::tray_set_icon(std::string_view id, const Image& icon) {
    auto tray = find_tray("tray_set_icon", id, size_text(icon));
    if (!tray) return tray.error();
    (*tray)->icon = icon;
    return {};
}

Status HeadlessBackend::tray_set_tooltip(std::string_view id, std::string_view tooltip) {
    auto tray = find_tray("tray_set_tooltip", id, tooltip);
    if (!tray) return tray.error();
    (*tray)->tooltip = std::string(tooltip);
    return {};
}

Status HeadlessBackend::tray_set_title(std::string_view id, std::string_view title) {
    auto tray = find_tray("tray_set_title", id, title);
    if (!tray) return tray.error();
    (*tray)->title = std::string(title);
    return {};
}

Status HeadlessBackend::tray_set_visible(std::string_view id, bool visible) {
    auto tray = find_tray("tray_set_visible", id, flag(visible));
    if (!tray) return tray.error();
    // Erasing before adding keeps an id in hidden_trays_ at most once, however often the icon is
    // hidden.
    std::erase(hidden_trays_, std::string(id));
    if (!visible) hidden_trays_.emplace_back(id);
    return {};
}

Status HeadlessBackend::tray_set_show_menu_on_left_click(std::string_view id, bool on) {
    auto tray = find_tray("tray_set_show_menu_on_left_click", id, flag(on));
    if (!tray) return tray.error();
    (*tray)->show_menu_on_left_click = on;
    return {};
}

Status HeadlessBackend::tray_remove(std::string_view id) {
    auto tray = find_tray("tray_remove", id);
    if (!tray) return tray.error();
    std::erase_if(trays_, [&](const TrayIconDesc& desc) { return desc.id == id; });
    // Without this, a new icon created later under the same id would start out hidden.
    std::erase(hidden_trays_, std::string(id));
    return {};
}

Result<bool> HeadlessBackend::tray_shown(std::string_view id) {
    auto tray = find_tray("tray_shown", id);
    if (!tray) return tray.error();
    // Needs both a desktop that shows trays at all, which tray_host_ stands for, and an icon that
    // has not been hidden.
    return tray_host_ && tray_visible(id);
}

void HeadlessBackend::register_shortcut(const Shortcut& shortcut,
                                        std::function<void(Status)> done) {
    Status status = record("register_shortcut", shortcut_text(shortcut));
    // A shortcut that fails by plan is not kept.
    if (status) shortcuts_.push_back(shortcut);
    // When deferring, the status from record is not passed on; done waits until finish_shortcuts
    // gives every waiting callback the same outcome.
    if (defer_shortcuts_) return pending_shortcuts_.push_back(std::move(done));
    done(status);
}

void HeadlessBackend::finish_shortcuts(const Status& outcome) {
    // The list is moved out before any callback runs, so one that registers another shortcut adds
    // to the emptied member and not to the list being walked.
    auto pending = std::move(pending_shortcuts_);
    pending_shortcuts_.clear();
    for (auto& done : pending)
        done(outcome);
}

Status HeadlessBackend::set_sleep_inhibited(bool inhibited) {
    if (auto status = record("set_sleep_inhibited", flag(inhibited)); !status) return status;
    sleep_inhibited_ = inhibited;
    return {};
}

Status HeadlessBackend::open_url(std::string_view url) {
    // Nothing is opened; the log line is the whole effect, and the result can differ from success
    // only through a planned failure.
    return record("open_url", url);
}

void HeadlessBackend::note_user_activation(std::string_view webview_label) {
    (void)record("note_user_activation", webview_label);
}

Status HeadlessBackend::reveal_item_in_dir(std::string_view path) {
    return record("reveal_item_in_dir", path);
}

void HeadlessBackend::clipboard_read_text(std::uint64_t request_id) {
    auto status = record("clipboard_read_text", std::to_string(request_id));
    // Deferring comes before the status check, so a planned failure is used up without being
    // reported and the outcome is left to finish_async.
    if (defer_clipboard_reads_) return async_requests_.push_back(request_id);
    // With no return value to carry an error, a failed read is reported through the host just like
    // a successful one.
    if (!status) return host().on_async_result(request_id, status.error());
    host().on_async_result(request_id, Json(clipboard_));
}

Status HeadlessBackend::clipboard_write_text(std::string_view text) {
    if (auto status = record("clipboard_write_text", text); !status) return status;
    // A write that fails by plan returns earlier and leaves the former text in place.
    clipboard_ = std::string(text);
    return {};
}

void HeadlessBackend::notify(const Notification& notification, std::function<void(Status)> done) {
    // The callback runs before notify returns, so it must not rely on anything the caller does
    // after the call.
    done(record("notify", notification.title, notification.body));
}

void HeadlessBackend::message_dialog(std::uint64_t request_id, const MessageDialog& dialog) {
    (void)record("message_dialog", std::to_string(request_id), dialog.message);
    // No answer is given here; the id stays listed as pending so that a result can be supplied for
    // it later.
    async_requests_.push_back(request_id);
}

void HeadlessBackend::file_dialog(std::uint64_t request_id, const FileDialog& dialog) {
    (void)record("file_dialog", std::to_string(request_id), dialog.title);
    async_requests_.push_back(request_id);
}

void HeadlessBackend::close_dialog(std::uint64_t request_id) {
    (void)record("close_dialog", std::to_string(request_id));
    // Drops the request without sending the host a result; an id that is not pending changes
    // nothing.
    std::erase(async_requests_, request_id);
}

}  // namespace corvala::headless
