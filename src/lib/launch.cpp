#include "lib/launch.h"

#include "corvala/settings.h"
#include "lib/navigation.h"
#include "shell/json.h"
#include "shell/url/url.h"

namespace corvala {

namespace {

constexpr const char* kUsage =
    "Usage: corvala_desktop [--autostart] [--rendering=MODE] [corvala://p/PATH]...\n"
    "\n"
    "The Corvala web application in its own window. One instance runs per session: a\n"
    "later start hands its arguments to it, and it comes to the front and opens each\n"
    "corvala://p/PATH link given.\n"
    "\n"
    "  --autostart  passed by the login entry; changes nothing\n"
    "  --rendering=MODE\n"
    "               gpu: web content is composited and painted on the GPU; cpu: on\n"
    "               the CPU (faster where there is no GPU, but WebGL draws fewer\n"
    "               frames); auto (the default): cpu without a GPU render node or\n"
    "               with Mesa's software rasteriser, else gpu\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n";

}  // namespace

std::optional<std::string> command_line_text(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help") return std::string(kUsage);
        if (args[i] == "--version")
            return std::string("corvala_desktop ") + settings::kVersion + "\n";
    }
    return std::nullopt;
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
    request_bring_forward(app);
    const std::string prefix = std::string(settings::kDeepLinkScheme) + "://";
    for (const std::string& arg : args)
        if (arg.starts_with(prefix)) open_deep_link(app, arg);
}

std::optional<std::vector<std::string>> parse_deep_link_announcement(std::string_view json_text) {
    Json parsed = Json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const Json& element : parsed) {
        if (!element.is_string()) return std::nullopt;
        auto url = url::parse(element.get_ref<const std::string&>());
        if (!url) return std::nullopt;
        urls.push_back(url->href());
    }
    return urls;
}

void on_deep_link_event(App& app, const std::string& json_text) {
    auto urls = parse_deep_link_announcement(json_text);
    if (!urls) return;
    for (const std::string& url : *urls)
        open_deep_link(app, url);
}

}  // namespace corvala
