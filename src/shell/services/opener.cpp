// "plugin:opener|…": URLs and files handed to the desktop's handlers, within the opener's
// URL scope.
#include "shell/services/services.h"

#include "shell/args.h"
#include "shell/gesture.h"
#include "shell/url/url.h"

namespace corvala::services {
namespace {

// The links handed to the desktop for pages, a few at once and then about one a second
// (kLinkRate): heard pages open links without a press (from their menus, after an await,
// after a dialog), and a runaway page cannot start the desktop's handlers by the hundred.
struct OpenerLinks {
    RateState budget;
};

}  // namespace

Status open_url(App& app, std::string_view url) {
    if (!app.has_backend()) return make_error("no backend");
    return app.backend().open_url(url);
}

Service opener() {
    Service service;
    service.name = "opener";
    service.init = [](App& self) -> Status {
        self.manage(OpenerLinks{});
        self.register_command("plugin:opener|open_url", [](App& app, Invoke& invoke) {
            auto url = string_arg(invoke, "url");
            if (!url) return invoke.reject(url.error().description());
            const auto& check = app.context().permissions.check_opener_url;
            if (!check) return invoke.reject("the opener has no URL scope");
            if (auto allowed = check(*url); !allowed)
                return invoke.reject(allowed.error().description());
            if (!take_rate(app.state<OpenerLinks>().budget, kLinkRate, monotonic_ms()))
                return invoke.reject("too many links at once: " + std::to_string(kLinkRate.burst) +
                                     " at a time, then one a second");
            // What the scope matched is the serialised URL; hand that to the desktop.
            auto parsed = url::parse(*url);
            answer(invoke, app.backend().open_url(parsed ? parsed->href() : *url));
        });
        self.register_command("plugin:opener|reveal_item_in_dir", [](App& app, Invoke& invoke) {
            std::vector<std::string> paths;
            if (auto p = invoke.args().find("path"); p != invoke.args().end() && p->is_string())
                paths.push_back(p->get<std::string>());
            if (auto p = invoke.args().find("paths"); p != invoke.args().end() && p->is_array())
                for (const auto& item : *p)
                    if (item.is_string()) paths.push_back(item.get<std::string>());
            if (paths.empty())
                return invoke.reject(invalid_arg(invoke, "path", "expected a path").description());
            for (const auto& path : paths)
                if (auto status = app.backend().reveal_item_in_dir(path); !status)
                    return invoke.reject(status.error().description());
            invoke.resolve(nullptr);
        });
        return {};
    };
    return service;
}

}  // namespace corvala::services
