#include "lib/startup.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/launch.h"
#include "lib/main_window.h"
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

// The lines of the optional features in the order of the steps. The tray's outcome comes
// from the desktop after the start (nothing waits for a peer there), so a later step's line
// is held until the tray's is written.
struct StartupLines {
    bool tray_answered = false;
    std::optional<Error> hotkey;
};

void tray_answered(StartupLines& lines, const Status& outcome) {
    if (lines.tray_answered) return;
    lines.tray_answered = true;
    if (!outcome) report("tray unavailable: ", outcome.error());
    if (lines.hotkey) {
        report("record hotkey unavailable: ", *lines.hotkey);
        lines.hotkey.reset();
    }
}

}  // namespace

Status startup_sequence(App& app, const Shortcut& record_hotkey) {
    if (auto status = build_app_menu(app); !status) return status;

    auto lines = std::make_shared<StartupLines>();
    (void)create_tray(app, [lines](const Status& outcome) { tray_answered(*lines, outcome); });

    // The outcome may come later (a desktop portal that asks the user); start-up goes on. A
    // refusal that comes before the tray's answer waits for the tray's line.
    services::register_shortcut(app, record_hotkey, [lines](Status status) {
        if (status) return;
        if (lines->tray_answered)
            report("record hotkey unavailable: ", status.error());
        else
            lines->hotkey = status.error();
    });

    services::on_deep_link_open(
        app, [&app](const std::string& json_text) { on_deep_link_event(app, json_text); });

    if (auto urls = services::deep_link_start_urls(app); urls)
        for (const std::string& url : *urls)
            open_deep_link(app, url);

    // A hidden window has no taskbar button: it is hidden on minimise only while the tray
    // icon, the way back to it, is on screen. Without a tray host it stays minimised.
    if (auto window = main_window(app)) {
        (void)window->on_window_event([&app, window = *window](const WindowEvent& event) mutable {
            if (event.kind != WindowEvent::Kind::Resized) return;
            auto minimized = window.is_minimized();
            if (!minimized || !*minimized) return;
            if (auto shown = app.tray_shown(kTrayId); shown && *shown) (void)window.hide();
        });
    }
    return {};
}

}  // namespace corvala
