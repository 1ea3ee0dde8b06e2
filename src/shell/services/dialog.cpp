// "plugin:dialog|…": message and file dialogs, answered when the user closes them.
#include "shell/services/services.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "corvala/settings.h"
#include "shell/args.h"

namespace corvala::services {

namespace {

// A value of the wrong type counts as absent: the page gets the fallback, not an error.
std::string string_or(const Invoke& invoke, const char* key, const std::string& fallback) {
    auto it = invoke.args().find(key);
    return it != invoke.args().end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Unknown kinds fall back to Info, so a misspelt kind still shows a dialog.
MessageKind message_kind(const std::string& text) {
    if (text == "warning") return MessageKind::Warning;
    if (text == "error") return MessageKind::Error;
    return MessageKind::Info;
}

// Only the two exact strings select another set of buttons; null, objects and other text all give
// a single Ok.
MessageButtons message_buttons(const Json& value) {
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "OkCancel") return MessageButtons::OkCancel;
        if (text == "YesNo") return MessageButtons::YesNo;
    }
    return MessageButtons::Ok;
}

// Reads the page's options leniently: a title, default path or filter of the wrong type is skipped
// and the rest still applies.
FileDialog file_dialog_options(const Invoke& invoke, bool save) {
    FileDialog dialog;
    dialog.save = save;
    dialog.parent_label = invoke.window_label();
    const Json options = invoke.args().value("options", Json::object());
    if (!options.is_object()) return dialog;
    // A save dialog names one file, so both of these stay false for it whatever the page asks.
    dialog.multiple = !save && options.value("multiple", false);
    dialog.directory = !save && options.value("directory", false);
    if (options.contains("title") && options["title"].is_string())
        dialog.title = options["title"].get<std::string>();
    if (options.contains("defaultPath") && options["defaultPath"].is_string())
        dialog.default_path = options["defaultPath"].get<std::string>();
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            if (!f.is_object()) continue;
            FileFilter filter;
            if (f.contains("name") && f["name"].is_string())
                filter.name = f["name"].get<std::string>();
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& e : f["extensions"])
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            // A filter object without a name or extensions is still added, with those fields left
            // empty.
            dialog.filters.push_back(std::move(filter));
        }
    }
    return dialog;
}

// One native dialog at a time per window, as browsers show alerts: the others wait their
// turn in the order they were asked for, and a page may keep only so many waiting.
constexpr std::size_t kMaxWaitingDialogs = 8;

struct Queued {
    std::uint64_t request = 0;
    std::function<void(App&, std::uint64_t request)> show;
    bool shown = false;
};

using DialogQueues = std::map<std::string, std::deque<Queued>, std::less<>>;

std::deque<Queued>& queue_of(App& app, const std::string& window) {
    return app.state<DialogQueues>()[window];
}

void show_first(App& app, const std::string& window) {
    auto& queue = queue_of(app, window);
    if (queue.empty() || queue.front().shown) return;
    queue.front().shown = true;
    // A copy: a backend that answers at once ends the entry before the call returns.
    const auto show = queue.front().show;
    const std::uint64_t request = queue.front().request;
    show(app, request);
}

// The dialog of `request` closed, or its page went before it was shown.
void finished(App& app, const std::string& window, std::uint64_t request) {
    auto& queue = queue_of(app, window);
    const bool first = !queue.empty() && queue.front().request == request;
    std::erase_if(queue, [&](const Queued& q) { return q.request == request; });
    // The next one from the main loop: when a page goes, all of its dialogs are cancelled
    // before any of them could come up.
    if (first && app.has_backend()) app.backend().post([&app, window] { show_first(app, window); });
}

// Shows the dialog now, or once those before it in the window have closed; answers the page
// later, when the dialog closes, or when the page goes first.
void ask(App& app, Invoke& invoke, std::function<void(App&, std::uint64_t)> show) {
    const std::string window = invoke.window_label();
    if (queue_of(app, window).size() > kMaxWaitingDialogs)
        return invoke.reject("too many dialogs: " + std::to_string(kMaxWaitingDialogs) +
                             " are waiting for the one on screen to close");
    PageRef page = invoke.page();
    auto pending = std::make_shared<Invoke>(std::move(invoke));
    auto request = std::make_shared<std::uint64_t>(0);
    *request = app.begin_async(
        [&app, pending, window, request](Result<Json> result) {
            // The user's answer is a press in the page that asked, before the page hears it.
            if (result && app.has_backend())
                app.backend().note_user_activation(pending->webview_label());
            if (result)
                pending->resolve(std::move(result.value()));
            else
                pending->reject(result.error().description());
            finished(app, window, *request);
        },
        std::move(page));
    queue_of(app, window).push_back(Queued{*request, std::move(show)});
    show_first(app, window);
}

}  // namespace

Service dialog() {
    Service service;
    service.name = "dialog";
    service.init = [](App& self) -> Status {
        self.register_command("plugin:dialog|message", [](App& app, Invoke& invoke) {
            auto message = string_arg(invoke, "message");
            if (!message) return invoke.reject(message.error().description());
            MessageDialog dialog;
            dialog.message = *message;
            dialog.title = string_or(invoke, "title", settings::kProductName);
            dialog.kind = message_kind(string_or(invoke, "kind", "info"));
            dialog.buttons = message_buttons(invoke.args().value("buttons", Json()));
            dialog.parent_label = invoke.window_label();
            ask(app, invoke, [dialog](App& a, std::uint64_t request) {
                a.backend().message_dialog(request, dialog);
            });
        });
        for (const bool save : {false, true}) {
            self.register_command(save ? "plugin:dialog|save" : "plugin:dialog|open",
                                  [save](App& app, Invoke& invoke) {
                                      FileDialog dialog = file_dialog_options(invoke, save);
                                      ask(app, invoke, [dialog](App& a, std::uint64_t request) {
                                          a.backend().file_dialog(request, dialog);
                                      });
                                  });
        }
        self.manage(DialogQueues{});
        return {};
    };
    return service;
}

}  // namespace corvala::services
