#include "lib/navigation.h"

#include <utility>

#include "corvala/settings.h"
#include "lib/main_window.h"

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
    request_navigation(app, std::move(*path));
}

namespace {

PendingLaunch& pending_launch(App& app) {
    if (auto* pending = app.try_state<PendingLaunch>()) return *pending;
    app.manage(PendingLaunch{});
    return app.state<PendingLaunch>();
}

void schedule(App& app, PendingLaunch& pending) {
    if (pending.scheduled) return;
    if (!app.has_backend()) return flush_launch_requests(app);
    pending.scheduled = true;
    App* target = &app;
    app.backend().post([target] { flush_launch_requests(*target); });
}

}  // namespace

void request_bring_forward(App& app) {
    PendingLaunch& pending = pending_launch(app);
    pending.bring_forward = true;
    schedule(app, pending);
}

void request_navigation(App& app, std::string path) {
    PendingLaunch& pending = pending_launch(app);
    pending.bring_forward = true;
    pending.path = std::move(path);
    schedule(app, pending);
}

void flush_launch_requests(App& app) {
    const PendingLaunch pending = std::exchange(pending_launch(app), PendingLaunch{});
    if (!pending.bring_forward) return;
    auto window = main_window(app);
    if (!window) return;
    bring_to_front(*window);
    if (pending.path)
        open_remote_path(*window, *pending.path,
                         navigation_script(std::string(settings::kRemoteOrigin) + *pending.path));
}

}  // namespace corvala
