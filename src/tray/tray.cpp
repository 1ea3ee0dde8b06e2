#include "tray/tray.h"

#include <unistd.h>

#include <cstdio>

#include "lib/main_window.h"
#include "shell/fatal.h"
#include "shell/menu_handles.h"

namespace corvala {

namespace {

void show_studio(App& app) {
    show_main_window(app);
    go_to_remote_path(app, "/studio");
}

// The exit request could not reach the event loop: do what the loop's end would have done
// (the services' exit hooks, the window-state file among them) and end the process at once.
[[noreturn]] void exit_now(App& app) {
    for (const Service& service : app.services())
        if (service.on_exit) service.on_exit(app);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

void handle_tray_menu(App& app, const std::string& item_id) {
    if (item_id == "tray-open") {
        show_main_window(app);
    } else if (item_id == "tray-new" || item_id == "tray-studio") {
        show_studio(app);
    } else if (item_id == "tray-quit") {
        if (!app.exit(0)) exit_now(app);
    }
}

void handle_tray_event(App& app, const TrayEvent& event) {
    if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Up)
        show_main_window(app);
}

namespace {

// Builds the icon and asks for it; `asked` says whether the desktop was asked, whose answer
// then reaches `on_outcome`.
Status make_tray(App& app, const std::function<void(const Status&)>& on_outcome, bool& asked) {
    Backend& backend = app.backend();
    MenuHandles nodes(backend);

    struct Item {
        const char* id;
        const char* label;
    };
    constexpr Item items[] = {{"tray-open", "Open Corvala"},
                              {"tray-new", "New Project"},
                              {"tray-studio", "Studio"},
                              {"tray-quit", "Quit Corvala"}};
    MenuHandle handles[4];
    for (int i = 0; i < 4; ++i) {
        auto made = nodes.keep(backend.item_new(items[i].id, items[i].label, true, nullptr));
        if (!made) return made.error();
        handles[i] = *made;
    }
    auto separator = nodes.keep(backend.predefined_new(PredefinedItem::Separator));
    if (!separator) return separator.error();

    auto menu = nodes.keep(backend.menu_new());
    if (!menu) return menu.error();
    for (MenuHandle entry : {handles[0], handles[1], handles[2], *separator, handles[3]})
        if (auto status = backend.menu_append(*menu, entry); !status) return status;

    TrayIconDesc desc;
    desc.id = kTrayId;
    const Image& icon = app.context().default_window_icon;
    if (icon.rgba.empty() || icon.width == 0 || icon.height == 0)
        fatal("the build has no default window icon");
    desc.icon = icon;
    desc.tooltip = "Corvala";
    desc.menu = *menu;
    desc.show_menu_on_left_click = false;
    const std::uint64_t request = app.begin_async([on_outcome](Result<Json> answer) {
        if (!on_outcome) return;
        on_outcome(answer ? Status{} : Status{answer.error()});
    });
    desc.ready_request = request;
    asked = true;
    Status created = app.create_tray(std::move(desc), handle_tray_menu, handle_tray_event);
    // Refused at once: the desktop will not answer, so the failure answers the request.
    if (!created) app.on_async_result(request, created.error());
    return created;
}

}  // namespace

Status create_tray(App& app, std::function<void(const Status&)> on_outcome) {
    bool asked = false;
    Status made = make_tray(app, on_outcome, asked);
    if (!made && !asked && on_outcome) on_outcome(made);
    return made;
}

}  // namespace corvala
