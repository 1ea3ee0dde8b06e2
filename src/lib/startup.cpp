#include "lib/startup.h"

#include <cstdio>
#include <string>

#include "lib/launch.h"
#include "lib/navigation.h"
#include "menu/menu.h"
#include "shell/services/services.h"
#include "tray/tray.h"

namespace corvala {

namespace {

void report(std::string_view prefix, const Error& error) {
    std::string line(prefix);
    line.append(error.description()).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

Status startup_sequence(App& app, const Shortcut& record_hotkey) {
    if (auto status = build_app_menu(app); !status) return status;

    if (auto status = create_tray(app); !status) report("tray unavailable: ", status.error());

    if (auto status = services::register_shortcut(app, record_hotkey); !status)
        report("record hotkey unavailable: ", status.error());

    (void)services::on_deep_link_open(
        app, [&app](const std::string& json_text) { on_deep_link_event(app, json_text); });

    if (auto urls = services::deep_link_start_urls(app); urls)
        for (const std::string& url : *urls)
            open_deep_link(app, url);

    if (auto window = app.get_webview_window("main")) {
        (void)window->on_window_event([window = *window](const WindowEvent& event) mutable {
            if (event.kind != WindowEvent::Kind::Resized) return;
            if (auto minimized = window.is_minimized(); minimized && *minimized)
                (void)window.hide();
        });
    }
    return {};
}

}  // namespace corvala
