// Performing the action of an activated application-menu item on the main window.
#include <type_traits>

#include "lib/hotkey.h"
#include "menu/menu.h"
#include "shell/fatal.h"
#include "shell/services/services.h"

namespace corvala {

namespace {

// Menu events are handled one at a time on the UI thread, so the flag needs no lock.
bool always_on_top = false;

constexpr std::string_view kLanguageSwitchScript =
    "(function(l){var locales=window.__CORVALA_LOCALES__||['en','es','fr','de','ja','zh-tw'];"
    "var segs=window.location.pathname.split('/').filter(Boolean);"
    "if(segs.length&&locales.indexOf(segs[0])!==-1)segs.shift();"
    "var base='/'+segs.join('/');"
    "var target=(l==='en')?base:('/'+l+(base==='/'?'':base));"
    "window.location.assign(target||'/');})('";

void eval_in_main(App& app, std::string_view script) {
    if (auto window = app.get_webview_window("main")) (void)window->eval(script);
}

void perform(App& app, const MenuAction& action) {
    using namespace menu_action;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Navigate>) {
                eval_in_main(app, navigation_script(a.path));
            } else if constexpr (std::is_same_v<A, OpenExternal>) {
                (void)services::open_url(app, a.url);
            } else if constexpr (std::is_same_v<A, SwitchLanguage>) {
                eval_in_main(app, language_switch_script(a.code));
            } else if constexpr (std::is_same_v<A, ToggleFullscreen>) {
                auto window = app.get_webview_window("main");
                if (!window) return;
                auto fullscreen = window->is_fullscreen();
                (void)window->set_fullscreen(fullscreen ? !*fullscreen : true);
            } else if constexpr (std::is_same_v<A, Reload>) {
                eval_in_main(app, kReloadScript);
            } else if constexpr (std::is_same_v<A, Zoom>) {
                apply_zoom(app, a.step);
            } else if constexpr (std::is_same_v<A, ToggleAlwaysOnTop>) {
                always_on_top = !always_on_top;
                if (auto window = app.get_webview_window("main"))
                    (void)window->set_always_on_top(always_on_top);
            } else if constexpr (std::is_same_v<A, ToggleRecording>) {
                (void)emit_record_toggle(app);
            } else if constexpr (std::is_same_v<A, SignOut>) {
                eval_in_main(app, kSignOutScript);
            }
        },
        action);
}

}  // namespace

std::string navigation_script(std::string_view path) {
    std::string script = "window.location.assign('";
    script.append(path).append("')");
    return script;
}

std::string language_switch_script(std::string_view code) {
    std::string script(kLanguageSwitchScript);
    script.append(code).append("')");
    return script;
}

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
