/*
 * Builds the shell's services: values whose init registers page commands or stores state in the
 * App, some with further hooks for running, window events and exit. Command lambdas check the
 * page's arguments, call the backend and resolve or reject; dialogs keep the invoke and answer
 * later. The single-instance service alone crosses threads: its listener fills a locked inbox,
 * which the UI empties once on_running has set the app. The window-state service loads a table at
 * init, updates it on window events and saves it on exit. Helpers read the process arguments and
 * load the backend library.
 */
#include "shell/services/services.h"

#include <dlfcn.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "corvala/settings.h"
#include "shell/commands/args.h"
#include "shell/services/autostart.h"
#include "shell/services/single_instance.h"
#include "shell/url/url.h"
#include "shell/window_state/window_state.h"

namespace corvala::services {

// ---- process ------------------------------------------------------------------------------

std::vector<std::string> process_arguments() {
    // Binary mode and the stream iterators keep every byte, including the NULs that separate the
    // arguments.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            // Pushed even when empty, so an empty argument keeps its place: "a\0\0b\0" gives "a",
            // "" and "b".
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Catches text after the last NUL; when the data ends in a NUL, as usual, nothing is left
    // here.
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

namespace {

// Returns an empty string when the folder cannot be determined, for example because it has been
// deleted.
std::string current_directory() {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // Only ERANGE, a buffer that is too small, is worth another try. The size doubles from
        // 4096; the last attempt is made with 2 MiB, since 1 MiB does not yet exceed the limit.
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    // Cuts the string at the terminator; otherwise the unused NULs of the buffer would be handed
    // over as part of the folder's name.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Returns the argument only if it is present and a string; a number or null under the key gives
// the fallback without an error.
std::string string_or(const Invoke& invoke, const char* key, const std::string& fallback) {
    auto it = invoke.args().find(key);
    return it != invoke.args().end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// ---- single instance ----------------------------------------------------------------------

namespace {

// Hand-overs the listener has taken and the UI thread has not seen yet. The listener
// acknowledges a hand-over once it is here; the UI thread takes all that wait at once, so a
// flood of launches costs it one turn, not one per launch.
struct Inbox {
    // Guards all the fields below, which the listener thread and the UI thread both use.
    std::mutex mutex;
    std::deque<single_instance::HandOver> waiting;
    // The sum of size_of over waiting. It has to change together with the queue, or the byte limit
    // in receive goes wrong.
    std::size_t waiting_bytes = 0;
    App* app = nullptr;  // set once the UI runs
    // True from posting a drain until that drain has taken the queue, so at most one is under way
    // at a time.
    bool drain_posted = false;
};

// A flood keeps the newest hand-overs: the UI acts on the last link of a burst anyway.
constexpr std::size_t kMaxWaitingHandOvers = 256;
// 64 MiB by the count of size_of. A single hand-over above it is still kept, as receive never
// drops the last one.
constexpr std::size_t kMaxWaitingBytes = 64u * 1024 * 1024;

// Kept in the App's state. The inbox is shared with the listener thread, which holds its own
// reference.
struct SecondInstance {
    SecondInstanceHandler handler;
    std::shared_ptr<Inbox> inbox;
};

// Approximate weight of a hand-over for the inbox limit. Each argument costs 4 more than its
// length, so even empty ones count: the folder "/tmp" with the arguments "app" and "x", and no
// tokens, gives 4 + 7 + 5 = 16.
std::size_t size_of(const single_instance::HandOver& h) {
    std::size_t size = h.cwd.size() + h.startup_id.size() + h.activation_token.size();
    for (const auto& arg : h.args)
        size += arg.size() + 4;
    return size;
}

// Runs on the UI thread. It takes the whole queue under the lock but delivers after releasing it,
// so a slow handler does not hold up the listener.
void drain(App& app, const std::shared_ptr<Inbox>& inbox) {
    std::deque<single_instance::HandOver> batch;
    {
        std::lock_guard lock(inbox->mutex);
        batch.swap(inbox->waiting);
        inbox->waiting_bytes = 0;
        // Cleared in the same locked step as the swap: a hand-over that arrives during delivery
        // finds false here and posts a new drain, so it is not left waiting.
        inbox->drain_posted = false;
    }
    for (const auto& h : batch)
        deliver_second_instance(app, h.args, h.cwd,
                                ActivationToken{h.startup_id, h.activation_token});
}

// With the inbox locked.
void post_drain(const std::shared_ptr<Inbox>& inbox) {
    // Without an app the hand-overs simply stay queued; on_running calls this again once it has
    // set one.
    if (!inbox->app || inbox->drain_posted || inbox->waiting.empty()) return;
    inbox->drain_posted = true;
    App* app = inbox->app;
    // The task holds its own reference to the inbox, so the inbox exists until the drain has run.
    app->backend().post([app, inbox] { drain(*app, inbox); });
}

// Called on the listener thread for each later launch. It queues, trims and posts under one lock,
// so the UI never sees a queue over its limits.
void receive(const std::shared_ptr<Inbox>& inbox, single_instance::HandOver hand_over) {
    std::lock_guard lock(inbox->mutex);
    inbox->waiting_bytes += size_of(hand_over);
    inbox->waiting.push_back(std::move(hand_over));
    // Drops from the front, the oldest first. The 257th waiting entry pushes out the first; 40 MiB
    // waiting plus a new 30 MiB exceeds 64 MiB, so the older one goes. The size check spares a
    // lone oversized hand-over, which would otherwise be lost entirely.
    while (inbox->waiting.size() > kMaxWaitingHandOvers ||
           (inbox->waiting_bytes > kMaxWaitingBytes && inbox->waiting.size() > 1)) {
        inbox->waiting_bytes -= size_of(inbox->waiting.front());
        inbox->waiting.pop_front();
    }
    // Posted after trimming; if a drain is already on its way, it will pick up this hand-over too.
    post_drain(inbox);
}

// An unset variable and an empty one look the same to the caller. The null check is needed because
// a std::string cannot be built from a null pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The runtime folder, or the private /tmp folder where the lock or the socket cannot be made
// there (a read-only or full runtime folder).
Result<single_instance::Decision> decide_anywhere(const single_instance::HandOver& message) {
    using single_instance::Role;
    // A missing runtime folder is turned into an Unusable decision, so that it takes the same path
    // to the fallback as a folder where the lock failed.
    auto folder = single_instance::runtime_folder();
    Result<single_instance::Decision> decision =
        folder ? single_instance::decide(*folder, settings::kAppIdentifier, message)
               : Result<single_instance::Decision>(single_instance::Decision{
                     Role::Unusable, -1, -1, folder.error().description()});
    // Errors return here too, without trying the other folder: they mean a running instance did
    // not take the launch, and a lock elsewhere could let a second one start beside it.
    if (!decision || decision->role != Role::Unusable) return decision;
    auto fallback = single_instance::private_folder();
    if (!fallback) {
        decision->reason += "; " + fallback.error().description();
        return decision;
    }
    // Both lookups can name the same folder; trying it again would only repeat the failure.
    if (folder && *fallback == *folder) return decision;
    auto second = single_instance::decide(*fallback, settings::kAppIdentifier, message);
    // If neither folder works, the message names both causes. Any other outcome of the second
    // attempt is returned unchanged.
    if (second && second->role == Role::Unusable)
        second->reason = decision->reason + "; " + second->reason;
    return second;
}

// Ends the process before any window exists. An empty line prints nothing, as for a launch that
// was handed over successfully.
[[noreturn]] void end_launch(int code, const std::string& line) {
    if (!line.empty()) std::fprintf(stderr, "corvala: %s\n", line.c_str());
    // _exit skips the usual flushing of stdio and the exit handlers, so buffered output has to be
    // written here.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

void deliver_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd,
                             const ActivationToken& token) {
    // Without the service, or with an empty handler, the launch is dropped silently and the
    // activation token is not set either.
    auto* state = app.try_state<SecondInstance>();
    if (!state || !state->handler) return;
    // The token goes to the backend before the handler runs, so it is in place when the handler
    // brings up a window. One of its two parts is enough.
    if (app.has_backend() && (!token.startup_id.empty() || !token.xdg_token.empty()))
        app.backend().set_activation_token(token);
    state->handler(app, args, cwd);
}

// Init decides whether this process stays at all: it either ends the process through end_launch or
// returns as the serving instance.
Service single_instance(SecondInstanceHandler handler, std::vector<std::string> argv) {
    Service service;
    service.name = "single-instance";
    // Init uses no backend. The first use is the posted drain, which waits until on_running has
    // set the app.
    service.needs_backend = false;
    service.init = [handler = std::move(handler), argv = std::move(argv)](App& self) -> Status {
        using single_instance::Role;
        // Collected before the decision, because a running instance needs the arguments, folder
        // and activation tokens of this launch as part of the hand-over.
        single_instance::HandOver message{argv, current_directory(),
                                          environment("DESKTOP_STARTUP_ID"),
                                          environment("XDG_ACTIVATION_TOKEN")};
        auto decision = decide_anywhere(message);
        // An error here exits with 1, so the caller learns that its launch was lost; a successful
        // hand-over below exits with 0 and prints nothing.
        if (!decision)
            end_launch(1, "Corvala is already running but did not take this launch (" +
                              decision.error().description() + ")");
        if (decision->role == Role::HandedOver) end_launch(0, "");
        if (decision->role == Role::Unusable)
            end_launch(1, "cannot make the single-instance lock and socket: " + decision->reason);
        // Serving starts at once, so later launches are answered while this one still builds
        // its windows; what they hand over waits for the UI.
        auto inbox = std::make_shared<Inbox>();
        // The thread is detached and never joined, so it captures the inbox by shared pointer and
        // the descriptor by value, nothing from init's stack.
        std::thread([inbox, fd = decision->listen_fd] {
            single_instance::serve(fd, [inbox](single_instance::HandOver hand_over) {
                receive(inbox, std::move(hand_over));
            });
        }).detach();
        // Storing the state after the thread has started is fine: until on_running sets the app,
        // receive only queues and does not touch the App.
        self.manage(SecondInstance{handler, inbox});
        // A plain activation runs the same handler as a second launch, with no arguments and an
        // empty folder, so the handler must cope with both.
        self.activate_handler = [](App& app) { deliver_second_instance(app, {}, ""); };
        return {};
    };
    service.on_running = [](App& app) {
        auto* state = app.try_state<SecondInstance>();
        if (!state) return;
        // Setting the app under the lock keeps it in step with receive on the listener thread.
        std::lock_guard lock(state->inbox->mutex);
        state->inbox->app = &app;
        // Launches that came in while the windows were being built are waiting already; without
        // this call they would sit there until the next launch.
        post_drain(state->inbox);
    };
    return service;
}

// ---- window state -------------------------------------------------------------------------

namespace {

// The service's state in the App, shared by its hooks. An empty path means there is no state file,
// and then nothing is written on exit.
struct WindowStates {
    std::uint32_t flags = 0;
    std::filesystem::path path;
    window_state::StateTable table;
};

// Wraps the backend's getters for one window in the form window_state expects. The closures copy
// the label but keep a plain pointer to the backend, so they must not outlive it.
window_state::WindowQueries queries_of(App& app, const std::string& label) {
    Backend* b = &app.backend();
    window_state::WindowQueries q;
    q.is_maximized = [b, label] { return b->is_maximized(label); };
    q.is_minimized = [b, label] { return b->is_minimized(label); };
    q.is_fullscreen = [b, label] { return b->is_fullscreen(label); };
    q.is_decorated = [b, label] { return b->is_decorated(label); };
    q.inner_size = [b, label]() -> Result<window_state::Size> {
        auto size = b->inner_size(label);
        // A failed query is passed on as an error and not as a zero size, which could otherwise be
        // recorded as real.
        if (!size) return size.error();
        return window_state::Size{size->width, size->height};
    };
    q.outer_position = [b, label]() -> Result<window_state::Position> {
        auto pos = b->outer_position(label);
        if (!pos) return pos.error();
        return window_state::Position{pos->x, pos->y};
    };
    return q;
}

// The counterpart of queries_of for changing a window, with the same rule on the backend's
// lifetime. Maximising and fullscreen can only be switched on here, while decorations go both
// ways.
window_state::WindowActions actions_of(App& app, const std::string& label) {
    Backend* b = &app.backend();
    window_state::WindowActions a;
    a.set_decorations = [b, label](bool on) { return b->set_decorations(label, on); };
    a.set_position = [b, label](window_state::Position p) {
        return b->set_outer_position(label, PhysicalPosition{p.x, p.y});
    };
    a.set_inner_size = [b, label](window_state::Size s) {
        return b->set_inner_size(label, PhysicalSize{s.width, s.height});
    };
    a.maximize = [b, label] { return b->maximize(label); };
    a.set_fullscreen = [b, label] { return b->set_fullscreen(label, true); };
    return a;
}

// Lets event handling continue when the backend cannot answer; both callers below pass false, so
// an unknown state counts as not maximised or minimised.
bool answer_or(Result<bool> answer, bool fallback) {
    return answer ? *answer : fallback;
}

// The tracked states as far as this desktop lets the client act on them.
std::uint32_t flags_for(App& app, const WindowStates& states) {
    return window_state::effective_flags(states.flags, app.backend().can_position_windows());
}

}  // namespace

// Init loads the table, on_window_created applies and registers windows through it, the events
// keep it current and on_exit writes it out.
Service window_state(std::uint32_t tracked_states, std::string file_name) {
    Service service;
    service.name = "window-state";
    service.init = [tracked_states, file_name](App& self) -> Status {
        WindowStates states;
        states.flags = tracked_states;
        if (auto path = window_state::state_file_path()) {
            // Only the folder of the default path is used: /a/b/x.json with the file name "w.json"
            // becomes /a/b/w.json.
            states.path = path->parent_path() / file_name;
            states.table = window_state::load(states.path);
        }
        // Stored even without a state path, because the other hooks fetch this state without
        // checking for it.
        self.manage(std::move(states));
        return {};
    };
    service.on_window_created = [](App& app, const std::string& label) {
        auto& states = app.state<WindowStates>();
        std::vector<window_state::Monitor> monitors;
        // If the monitors cannot be read, the list stays empty and the window is still handled.
        if (auto all = app.backend().monitors())
            for (const auto& m : *all)
                monitors.push_back({m.position.x, m.position.y, m.size.width, m.size.height});
        (void)window_state::on_window_created(states.table, label, flags_for(app, states), monitors,
                                              app.backend().can_position_windows(),
                                              queries_of(app, label), actions_of(app, label));
    };
    service.on_window_event = [](App& app, const std::string& label, const WindowEvent& event) {
        auto& states = app.state<WindowStates>();
        auto record = states.table.find(label);
        // Events change existing records and never create one, so a window missing from the table
        // is ignored.
        if (record == states.table.end()) return;
        Backend& b = app.backend();
        switch (event.kind) {
            // The size travels with the maximised and minimised states, asked at this moment, so
            // that on_resized can tell an ordinary size from one the window has only in those
            // states.
            case WindowEvent::Kind::Resized:
                window_state::on_resized(record->second, flags_for(app, states),
                                         {event.size.width, event.size.height},
                                         answer_or(b.is_maximized(label), false),
                                         answer_or(b.is_minimized(label), false));
                break;
            case WindowEvent::Kind::Moved:
                window_state::on_moved(record->second, flags_for(app, states),
                                       {event.position.x, event.position.y},
                                       answer_or(b.is_minimized(label), false));
                break;
            // The window can still be queried at this point. By the time on_exit runs it may be
            // gone, and this is the last chance to record its full state.
            case WindowEvent::Kind::CloseRequested:
                (void)window_state::full_update(record->second, flags_for(app, states),
                                                queries_of(app, label));
                break;
            default:
                break;
        }
    };
    service.on_exit = [](App& app) {
        auto& states = app.state<WindowStates>();
        // Without a state file location there is nothing to save to.
        if (states.path.empty()) return;
        (void)window_state::update_and_save(
            states.path, states.table, flags_for(app, states),
            [&app](const std::string& label) -> std::optional<window_state::WindowQueries> {
                // A closed window has no queries: nullopt tells update_and_save so, instead of
                // passing closures that would ask the backend about a missing label.
                if (!app.backend().has_window(label)) return std::nullopt;
                return queries_of(app, label);
            });
    };
    return service;
}

// ---- dialogs --------------------------------------------------------------------------------

namespace {

// The comparison is exact, so "Warning" with a capital gives Info, like any unknown text.
MessageKind message_kind(const std::string& text) {
    if (text == "warning") return MessageKind::Warning;
    if (text == "error") return MessageKind::Error;
    return MessageKind::Info;
}

// Takes the raw JSON, not a string, so that a missing or differently shaped value can end in the
// Ok default.
MessageButtons message_buttons(const Json& value) {
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "OkCancel") return MessageButtons::OkCancel;
        if (text == "YesNo") return MessageButtons::YesNo;
    }
    return MessageButtons::Ok;
}

// The shared reader for the open and save commands. It starts from a default dialog and overrides
// only what the page gave in the right form.
FileDialog file_dialog_options(const Invoke& invoke, bool save) {
    FileDialog dialog;
    dialog.save = save;
    dialog.parent_label = invoke.window_label();
    const Json options = invoke.args().value("options", Json::object());
    // Save mode and parent window are set before this point, so even a malformed "options" value
    // gives a usable dialog.
    if (!options.is_object()) return dialog;
    // Selecting several items or a folder applies to open dialogs only.
    dialog.multiple = !save && options.value("multiple", false);
    dialog.directory = !save && options.value("directory", false);
    if (options.contains("title") && options["title"].is_string())
        dialog.title = options["title"].get<std::string>();
    if (options.contains("defaultPath") && options["defaultPath"].is_string())
        dialog.default_path = options["defaultPath"].get<std::string>();
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            // A malformed entry is skipped alone; the filters around it keep their order.
            if (!f.is_object()) continue;
            FileFilter filter;
            if (f.contains("name") && f["name"].is_string())
                filter.name = f["name"].get<std::string>();
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& e : f["extensions"])
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            dialog.filters.push_back(std::move(filter));
        }
    }
    return dialog;
}

// Answers the page later, when the dialog closes, or when the page goes first.
std::uint64_t answer_later(App& app, Invoke& invoke) {
    // Taken first, since the invoke is moved from on the next line. The page goes along to
    // begin_async, which ties the pending answer to it.
    PageRef page = invoke.page();
    // Shared ownership keeps the Invoke alive after the command lambda has returned; its own
    // reference parameter would not last that long.
    auto pending = std::make_shared<Invoke>(std::move(invoke));
    return app.begin_async(
        [pending](Result<Json> result) {
            if (result)
                pending->resolve(std::move(result.value()));
            else
                pending->reject(result.error().description());
        },
        std::move(page));
}

}  // namespace

// All three commands follow one pattern: fill a dialog from the invoke, turn the invoke into a
// pending id, and give both to the backend. The command returns before the user has answered.
Service dialog() {
    Service service;
    service.name = "dialog";
    service.init = [](App& self) -> Status {
        self.register_command("plugin:dialog|message", [](App& app, Invoke& invoke) {
            auto message = commands::string_arg(invoke, "message");
            if (!message) return invoke.reject(message.error().description());
            MessageDialog dialog;
            dialog.message = *message;
            dialog.title = string_or(invoke, "title", settings::kProductName);
            dialog.kind = message_kind(string_or(invoke, "kind", "info"));
            dialog.buttons = message_buttons(invoke.args().value("buttons", Json()));
            dialog.parent_label = invoke.window_label();
            // The dialog must be complete before answer_later runs, because that call empties the
            // invoke.
            app.backend().message_dialog(answer_later(app, invoke), dialog);
        });
        self.register_command("plugin:dialog|open", [](App& app, Invoke& invoke) {
            FileDialog dialog = file_dialog_options(invoke, false);
            app.backend().file_dialog(answer_later(app, invoke), dialog);
        });
        self.register_command("plugin:dialog|save", [](App& app, Invoke& invoke) {
            FileDialog dialog = file_dialog_options(invoke, true);
            app.backend().file_dialog(answer_later(app, invoke), dialog);
        });
        return {};
    };
    return service;
}

// ---- notifications --------------------------------------------------------------------------

Service notification() {
    Service service;
    service.name = "notification";
    service.init = [](App& self) -> Status {
        // Notifications need no permission on this desktop: every question is answered yes.
        auto granted = [](App&, Invoke& invoke) { invoke.resolve("granted"); };
        self.register_command("plugin:notification|is_permission_granted",
                              [](App&, Invoke& invoke) { invoke.resolve(true); });
        self.register_command("plugin:notification|request_permission", granted);
        self.register_command("plugin:notification|permission_state", granted);
        self.register_command("plugin:notification|check_permissions", granted);
        auto notify = [](App& app, Invoke& invoke) {
            // Accepts both shapes of call: with "options" the fields are read from there, without
            // it from the arguments themselves.
            Json options = invoke.args().value("options", invoke.args());
            if (!options.is_object()) options = Json::object();
            Notification n;
            if (options.contains("title") && options["title"].is_string())
                n.title = options["title"].get<std::string>();
            if (options.contains("body") && options["body"].is_string())
                n.body = options["body"].get<std::string>();
            if (options.contains("icon") && options["icon"].is_string())
                n.icon = options["icon"].get<std::string>();
            // A notification always gets a title, even if the page sent none or an empty one.
            if (n.title.empty()) n.title = settings::kProductName;
            commands::answer(invoke, app.backend().notify(n));
        };
        self.register_command("plugin:notification|notify", notify);
        self.register_command("plugin:notification|show", notify);
        // The list must be an array, or the whole batch is refused before anything is shown.
        self.register_command("plugin:notification|batch", [notify](App& app, Invoke& invoke) {
            auto list = invoke.args().find("notifications");
            if (list == invoke.args().end() || !list->is_array())
                return invoke.reject(
                    commands::invalid_arg(invoke, "notifications", "expected an array")
                        .description());
            for (const auto& item : *list) {
                // notify needs an Invoke to read from and to answer, so each item gets its own.
                // {"title": "A"} becomes {"options": {"title": "A"}}, and its answer is dropped
                // because the page expects only one.
                Invoke one("plugin:notification|notify", Json{{"options", item}},
                           invoke.window_label(), invoke.webview_label(), invoke.origin(),
                           [](Result<Json>) {});
                notify(app, one);
            }
            // This success says that the items were passed on, not that each one was shown.
            invoke.resolve(nullptr);
        });
        // Nothing is kept of notifications once shown: the lists are empty, removal is a no-op.
        auto empty_list = [](App&, Invoke& invoke) { invoke.resolve(Json::array()); };
        auto nothing = [](App&, Invoke& invoke) { invoke.resolve(nullptr); };
        self.register_command("plugin:notification|get_pending", empty_list);
        self.register_command("plugin:notification|get_active", empty_list);
        self.register_command("plugin:notification|list_channels", empty_list);
        // The names are joined to the command prefix, so "cancel" is registered as
        // "plugin:notification|cancel".
        for (const char* name : {"register_action_types", "register_listener", "cancel",
                                 "remove_active", "delete_channel", "create_channel"})
            self.register_command(std::string("plugin:notification|") + name, nothing);
        return {};
    };
    return service;
}

// ---- clipboard ------------------------------------------------------------------------------

Service clipboard() {
    Service service;
    service.name = "clipboard-manager";
    service.init = [](App& self) -> Status {
        self.register_command("plugin:clipboard-manager|read_text", [](App& app, Invoke& invoke) {
            // The read finishes within the command, so the invoke can be answered directly,
            // without the pending form the dialogs use.
            auto text = app.backend().clipboard_read_text();
            if (!text) return invoke.reject(text.error().description());
            invoke.resolve(std::move(text.value()));
        });
        self.register_command("plugin:clipboard-manager|write_text", [](App& app, Invoke& invoke) {
            auto text = commands::string_arg(invoke, "text");
            // A missing or unusable "text" is rejected before the write, so the clipboard keeps
            // its content.
            if (!text) return invoke.reject(text.error().description());
            commands::answer(invoke, app.backend().clipboard_write_text(*text));
        });
        return {};
    };
    return service;
}

// ---- opener -----------------------------------------------------------------------------------

Status open_url(App& app, std::string_view url) {
    // An app without a backend gets an error Status here. The scope check and the press check
    // belong to the page command below, not to this function.
    if (!app.has_backend()) return make_error("no backend");
    return app.backend().open_url(url);
}

Service opener() {
    Service service;
    service.name = "opener";
    service.init = [](App& self) -> Status {
        // The order of the checks matters: argument, scope, then the user's press. A URL refused
        // by the scope returns before take_user_gesture, so it does not use up the press.
        self.register_command("plugin:opener|open_url", [](App& app, Invoke& invoke) {
            auto url = commands::string_arg(invoke, "url");
            if (!url) return invoke.reject(url.error().description());
            const auto& check = app.context().permissions.check_opener_url;
            // With no check configured, every URL is refused; a missing scope does not mean an
            // open one.
            if (!check) return invoke.reject("the opener has no URL scope");
            if (auto allowed = check(*url); !allowed)
                return invoke.reject(allowed.error().description());
            // One link per press of the user: a page cannot start the system's handlers on
            // its own, nor many of them from one click.
            if (!app.backend().take_user_gesture())
                return invoke.reject(
                    "opening a link needs a click or key press in the window first (one link "
                    "per press)");
            // What the scope matched is the serialised URL; hand that to the desktop.
            auto parsed = url::parse(*url);
            // Falls back to the text as given only if it does not parse.
            commands::answer(invoke, app.backend().open_url(parsed ? parsed->href() : *url));
        });
        self.register_command("plugin:opener|reveal_item_in_dir", [](App& app, Invoke& invoke) {
            std::vector<std::string> paths;
            // "path" and "paths" can be given together; the single path comes first. Entries that
            // are not strings are skipped, and an error follows only if nothing remains.
            if (auto p = invoke.args().find("path"); p != invoke.args().end() && p->is_string())
                paths.push_back(p->get<std::string>());
            if (auto p = invoke.args().find("paths"); p != invoke.args().end() && p->is_array())
                for (const auto& item : *p)
                    if (item.is_string()) paths.push_back(item.get<std::string>());
            if (paths.empty())
                return invoke.reject(
                    commands::invalid_arg(invoke, "path", "expected a path").description());
            // Stops at the first failure. With three paths and a failure on the second, the first
            // has already been revealed, the third is not tried and the page gets a rejection.
            for (const auto& path : paths)
                if (auto status = app.backend().reveal_item_in_dir(path); !status)
                    return invoke.reject(status.error().description());
            invoke.resolve(nullptr);
        });
        return {};
    };
    return service;
}

// ---- deep links -------------------------------------------------------------------------------

Result<std::vector<std::string>> deep_link_start_urls(App& app) {
    // try_state lets a missing service be reported as an error to the caller.
    auto* links = app.try_state<DeepLinks>();
    if (!links) return make_error("deep-link service not registered");
    return links->start_urls;
}

// Listeners are called in later announcements only; links from the process's start have to be
// fetched with deep_link_start_urls.
void on_deep_link_open(App& app, std::function<void(const std::string&)> fn) {
    (void)app.state<DeepLinks>().listeners.add(std::move(fn));
}

Service deep_link(std::vector<std::string> argv) {
    Service service;
    service.name = "deep-link";
    service.init = [argv = std::move(argv)](App& self) -> Status {
        DeepLinks links;
        const auto& schemes = self.context().config.deep_link_schemes;
        // Arguments that do not parse as URLs, such as options or file names, and those with a
        // foreign scheme are passed over without an error. Element 0 is the program itself.
        for (std::size_t i = 1; i < argv.size(); ++i) {
            auto parsed = url::parse(argv[i]);
            if (!parsed) continue;
            if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end())
                continue;
            // Stores the serialised URL, which may differ in spelling from the argument.
            links.start_urls.push_back(parsed->href());
        }
        // links is moved into the App here, so it must be filled before this line; the handler
        // below reads the App's copy.
        self.manage(std::move(links));
        self.deep_link_announcement_handler = [](App& app, const std::string& text) {
            // A listener subscribed meanwhile hears the next announcement.
            app.state<DeepLinks>().listeners.dispatch(
                [&](ListenerId, const auto& listener) { listener(text); });
        };
        return {};
    };
    return service;
}

// ---- login autostart --------------------------------------------------------------------------

Service autostart(std::vector<std::string> launch_args) {
    Service service;
    service.name = "autostart";
    service.init = [launch_args = std::move(launch_args)](App& self) -> Status {
        // Built afresh for each command, so a failure to find the executable or the entry's path
        // rejects that one command and does not stop init. Each lambda holds its own copy of this
        // closure and the launch arguments.
        auto entry = [launch_args]() -> Result<autostart::Entry> {
            auto exe = autostart::executable_path();
            if (!exe) return exe.error();
            auto path = autostart::entry_path(settings::kAppIdentifier);
            if (!path) return path.error();
            return autostart::Entry{*path, *exe, launch_args};
        };
        self.register_command("plugin:autostart|enable", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            commands::answer(invoke, autostart::enable(*e));
        });
        // Disabling also needs the full entry, so it is rejected if the executable's path cannot
        // be found.
        self.register_command("plugin:autostart|disable", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            commands::answer(invoke, autostart::disable(*e));
        });
        self.register_command("plugin:autostart|is_enabled", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            invoke.resolve(autostart::is_enabled(*e));
        });
        return {};
    };
    return service;
}

// ---- system-wide hotkeys ------------------------------------------------------------------------

Service global_shortcut(ShortcutHandler handler) {
    Service service;
    service.name = "global-shortcut";
    service.init = [handler = std::move(handler)](App& self) -> Status {
        self.shortcut_handler = handler;
        return {};
    };
    return service;
}

void register_shortcut(App& app, const Shortcut& shortcut, std::function<void(Status)> done) {
    // The caller always hands over done, but it may run before this function returns: without a
    // backend it gets the error at once.
    if (!app.has_backend()) return done(make_error("no backend"));
    app.backend().register_shortcut(shortcut, std::move(done));
}

// ---- the product's backend ----------------------------------------------------------------------

std::vector<std::filesystem::path> backend_library_candidates(const std::filesystem::path& exe) {
    constexpr const char* kFile = "libcorvala_gtk.so";
    std::vector<std::filesystem::path> candidates;
    auto add = [&candidates](std::filesystem::path path) {
        // Keeps the first occurrence, so a path that is reached in two ways holds its earlier rank
        // and is tried once.
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    };
    if (!exe.empty()) {
        const std::filesystem::path bin = exe.parent_path();
        const std::filesystem::path prefix = bin.parent_path();
        add(prefix / "lib" / kFile);
        add((bin / settings::kBackendLibraryRelativeDir / kFile).lexically_normal());
        // An empty architecture name would only repeat the plain folder added below, so it is
        // skipped.
        if (*settings::kLibraryArchitecture)
            add(prefix / "lib" / settings::kLibraryArchitecture / "corvala-desktop" / kFile);
        add(prefix / "lib" / "corvala-desktop" / kFile);
    }
    add(std::filesystem::path(settings::kBackendLibraryDir) / kFile);
    return candidates;
}

Result<std::unique_ptr<Backend>> load_gtk_backend() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the executable's path, the search is reduced to the fixed folder.
    if (ec) exe.clear();
    std::string errors;
    for (const auto& path : backend_library_candidates(exe)) {
        // Absent files are skipped without a note, so the final message lists only libraries that
        // were there but did not open.
        if (!std::filesystem::exists(path, ec)) continue;
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            // dlerror describes the latest failure, so it is read right after dlopen. Two failures
            // appear as "first; second".
            errors += std::string(errors.empty() ? "" : "; ") + ::dlerror();
            continue;
        }
        using Create = Backend* (*)();
        auto create = reinterpret_cast<Create>(::dlsym(lib, "corvala_create_gtk_backend"));
        // Returns at once instead of trying the next path: the library opened but lacks the entry
        // point, and the message names the file.
        if (!create) return make_error(path.string() + ": no corvala_create_gtk_backend");
        Backend* backend = create();
        if (!backend) return make_error(path.string() + ": backend could not be created");
        // The caller owns the backend from here on. The library is not closed, as the object's
        // code is inside it.
        return std::unique_ptr<Backend>(backend);
    }
    if (errors.empty()) errors = "libcorvala_gtk.so not found";
    return make_error("cannot load the window backend: " + errors);
}

}  // namespace corvala::services
