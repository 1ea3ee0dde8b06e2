#include "lib/navigation.h"

#include "corvala/settings.h"
#include "menu/menu.h"
#include "tray/tray.h"

namespace corvala {

bool is_path_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view extra = "/-_.~?=&%#+,";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> deep_link_path(std::string_view url) {
    const std::string prefix = std::string(settings::kDeepLinkScheme) + "://";
    if (url.size() < prefix.size() + 1) return std::nullopt;
    if (!url.starts_with(prefix)) return std::nullopt;
    const char host = url[prefix.size()];
    if (host != 'p' && host != 'P') return std::nullopt;
    std::string_view path = url.substr(prefix.size() + 1);
    if (path.empty() || path.size() > kMaxDeepLinkPathBytes) return std::nullopt;
    if (path.front() != '/') return std::nullopt;
    // Every byte of a multi-byte UTF-8 character is outside ASCII, so a byte walk rejects
    // exactly the links a character walk would.
    for (char c : path)
        if (!is_path_char(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(path);
}

void open_deep_link(App& app, std::string_view url) {
    auto path = deep_link_path(url);
    if (!path) return;
    auto window = app.get_webview_window("main");
    if (!window) return;
    bring_to_front(*window);
    (void)window->eval(navigation_script(std::string(settings::kRemoteOrigin) + *path));
}

}  // namespace corvala
