// The deep-link service: the links the process was started with and the announcements of
// newly opened ones.
#include "shell/services/services.h"

#include <algorithm>
#include "shell/url/url.h"

namespace corvala::services {

// Hands out a copy of the list, so callers may change theirs. The list is filled once, in the
// service's init.
Result<std::vector<std::string>> deep_link_start_urls(App& app) {
    auto* links = app.try_state<DeepLinks>();
    if (!links) return make_error("deep-link service not registered");
    return links->start_urls;
}

// There is no error path here for an absent service, unlike deep_link_start_urls: init must have
// stored the DeepLinks state first.
void on_deep_link_open(App& app, std::function<void(const std::string&)> fn) {
    (void)app.state<DeepLinks>().listeners.add(std::move(fn));
}

Service deep_link(std::vector<std::string> argv) {
    Service service;
    service.name = "deep-link";
    service.init = [argv = std::move(argv)](App& self) -> Status {
        DeepLinks links;
        const auto& schemes = self.context().config.deep_link_schemes;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            auto parsed = url::parse(argv[i]);
            if (!parsed) continue;
            if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end())
                continue;
            links.start_urls.push_back(parsed->href());
        }
        self.manage(std::move(links));
        self.deep_link_announcement_handler = [](App& app, const std::string& text) {
            // A listener subscribed meanwhile hears the next announcement.
            app.state<DeepLinks>().listeners.dispatch(
                [&](ListenerId, const auto& listener) { listener(text); });
        };
        return {};
    };
    return service;
}

}  // namespace corvala::services
