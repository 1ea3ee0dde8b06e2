#include "lib/main_window.h"

#include "corvala/settings.h"

namespace corvala {

namespace {

constexpr std::string_view kLanguageSwitchScript =
    "(function(l){var locales=window.__CORVALA_LOCALES__||['en','es','fr','de','ja','zh-tw'];"
    "var segs=window.location.pathname.split('/').filter(Boolean);"
    "if(segs.length&&locales.indexOf(segs[0])!==-1)segs.shift();"
    "var base='/'+segs.join('/');"
    "var target=(l==='en')?base:('/'+l+(base==='/'?'':base));"
    "window.location.assign(target||'/');})('";

}  // namespace

std::optional<WebviewWindow> main_window(App& app) {
    return app.get_webview_window(kMainWindowLabel);
}

void bring_to_front(WebviewWindow& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

void show_main_window(App& app) {
    if (auto window = main_window(app)) bring_to_front(*window);
}

void eval_in_main_window(App& app, std::string_view script) {
    if (auto window = main_window(app)) (void)window->eval(script);
}

void open_remote_path(WebviewWindow& window, std::string_view path, std::string_view in_page) {
    const std::string_view remote = settings::kRemoteOrigin;
    std::string url(remote);
    url.append(path);
    if (auto origin = window.document_origin();
        origin && (*origin == remote || *origin == settings::kLocalOrigin)) {
        // A page stuck in a script cannot run this one: the engine then loads the address.
        (void)window.navigate(in_page, url);
        return;
    }
    (void)window.load_url(url);
}

void go_to_remote_path(App& app, std::string_view path) {
    if (auto window = main_window(app)) open_remote_path(*window, path, navigation_script(path));
}

void reload_main_window(App& app) {
    if (auto window = main_window(app)) (void)window->navigate(kReloadScript, "");
}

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

Status emit_record_toggle(App& app) {
    return app.emit("record-toggle", nullptr);
}

}  // namespace corvala
