// "plugin:dialog|…": message and file dialogs, answered when the user closes them.
#include "shell/services/services.h"

#include "corvala/settings.h"
#include "shell/args.h"

namespace corvala::services {

namespace {

std::string string_or(const Invoke& invoke, const char* key, const std::string& fallback) {
    auto it = invoke.args().find(key);
    return it != invoke.args().end() && it->is_string() ? it->get<std::string>() : fallback;
}

MessageKind message_kind(const std::string& text) {
    if (text == "warning") return MessageKind::Warning;
    if (text == "error") return MessageKind::Error;
    return MessageKind::Info;
}

MessageButtons message_buttons(const Json& value) {
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "OkCancel") return MessageButtons::OkCancel;
        if (text == "YesNo") return MessageButtons::YesNo;
    }
    return MessageButtons::Ok;
}

FileDialog file_dialog_options(const Invoke& invoke, bool save) {
    FileDialog dialog;
    dialog.save = save;
    dialog.parent_label = invoke.window_label();
    const Json options = invoke.args().value("options", Json::object());
    if (!options.is_object()) return dialog;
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
            dialog.filters.push_back(std::move(filter));
        }
    }
    return dialog;
}

// Answers the page later, when the dialog closes, or when the page goes first. The user's
// answer is a press in the page that asked, before the page hears it.
std::uint64_t answer_later(App& app, Invoke& invoke) {
    PageRef page = invoke.page();
    auto pending = std::make_shared<Invoke>(std::move(invoke));
    return app.begin_async(
        [&app, pending](Result<Json> result) {
            if (result && app.has_backend())
                app.backend().note_user_activation(pending->webview_label());
            if (result)
                pending->resolve(std::move(result.value()));
            else
                pending->reject(result.error().description());
        },
        std::move(page));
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

}  // namespace corvala::services
