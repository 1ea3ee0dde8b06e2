// Performing the action of an activated application-menu item on the main window.
#include <type_traits>

#include "lib/main_window.h"
#include "menu/menu.h"
#include "shell/fatal.h"
#include "shell/services/services.h"

namespace corvala {

namespace {

// Menu events are handled one at a time on the UI thread, so the flag needs no lock.
bool always_on_top = false;

void perform(App& app, const MenuAction& action) {
    using namespace menu_action;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Navigate>) {
                go_to_remote_path(app, a.path);
            } else if constexpr (std::is_same_v<A, OpenExternal>) {
                (void)services::open_url(app, a.url);
            } else if constexpr (std::is_same_v<A, SwitchLanguage>) {
                // Over another site's page the language's own home on the remote origin: the
                // switch reads the path of a product page only.
                if (auto window = main_window(app))
                    open_remote_path(*window, a.code == "en" ? "/" : "/" + a.code,
                                     language_switch_script(a.code));
            } else if constexpr (std::is_same_v<A, ToggleFullscreen>) {
                auto window = main_window(app);
                if (!window) return;
                auto fullscreen = window->is_fullscreen();
                (void)window->set_fullscreen(fullscreen ? !*fullscreen : true);
            } else if constexpr (std::is_same_v<A, Reload>) {
                reload_main_window(app);
            } else if constexpr (std::is_same_v<A, Zoom>) {
                apply_zoom(app, a.step);
            } else if constexpr (std::is_same_v<A, ToggleAlwaysOnTop>) {
                always_on_top = !always_on_top;
                if (auto window = main_window(app)) (void)window->set_always_on_top(always_on_top);
            } else if constexpr (std::is_same_v<A, ToggleRecording>) {
                (void)emit_record_toggle(app);
            } else if constexpr (std::is_same_v<A, SignOut>) {
                // Signing out asks the remote origin from one of its pages. Over another
                // site's page that site is not asked (its own logout, its storage): the
                // product's sign-in page comes instead, where Sign Out works again.
                if (auto window = main_window(app))
                    open_remote_path(*window, "/login", kSignOutScript);
            }
        },
        action);
}

}  // namespace

bool always_on_top_requested() {
    return always_on_top;
}

void handle_menu_event(App& app, const std::string& item_id) {
    MenuAction action;
    {
        auto held = app.state<MenuActions>().lock();
        if (!held) fatal("menu actions poisoned");
        auto it = (*held)->find(item_id);
        if (it == (*held)->end()) return;
        action = it->second;
    }
    // The table's lock is released before any action runs.
    perform(app, action);
}

}  // namespace corvala
