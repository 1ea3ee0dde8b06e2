// "plugin:notification|…": desktop notifications.
#include "shell/services/services.h"

#include <functional>
#include <memory>

#include "corvala/settings.h"
#include "shell/args.h"
#include "shell/rate_limit.h"

namespace corvala::services {

namespace {

// A runaway page cannot bury the desktop: a few notifications at once, then one a second.
constexpr RateLimit kNotificationRate{5, 1000};

// Hands one notification of the page's `options` to the desktop; `done` gets the outcome.
void show(App& app, RateState& rate, const Json& value, std::function<void(Status)> done) {
    // Anything but an object counts as empty options, so a batch entry such as the number 5 still
    // yields a notification, with the product name as its title and no body.
    const Json options = value.is_object() ? value : Json::object();
    Notification n;
    if (options.contains("title") && options["title"].is_string())
        n.title = options["title"].get<std::string>();
    if (options.contains("body") && options["body"].is_string())
        n.body = options["body"].get<std::string>();
    if (options.contains("icon") && options["icon"].is_string())
        n.icon = options["icon"].get<std::string>();
    // Covers a missing title, one that isn't a string and an empty one alike.
    if (n.title.empty()) n.title = settings::kProductName;
    // A refusal runs `done` before show() returns, so callers must have their state ready before
    // they call.
    if (!take_rate(rate, kNotificationRate, monotonic_ms()))
        return done(
            make_error("too many notifications: " + std::to_string(kNotificationRate.burst) +
                       " at once, then one a second"));
    app.backend().notify(n, std::move(done));
}

}  // namespace

Service notification() {
    Service service;
    service.name = "notification";
    service.init = [](App& self) -> Status {
        // Notifications need no permission on this desktop: every question is answered yes.
        auto granted = [](App&, Invoke& invoke) { invoke.resolve("granted"); };
        self.register_command("plugin:notification|is_permission_granted",
                              [](App&, Invoke& invoke) { invoke.resolve(true); });
        self.register_command("plugin:notification|request_permission", granted);
        self.register_command("plugin:notification|permission_state", granted);
        self.register_command("plugin:notification|check_permissions", granted);
        // One budget for notify, show and batch together, so a page gains nothing by switching
        // between them. The command handlers share ownership because they run after init has
        // returned.
        auto rate = std::make_shared<RateState>();
        auto notify = [rate](App& app, Invoke& invoke) {
            // Accepts both {"options": {"title": "A"}} and a bare {"title": "A"}. This is a copy,
            // so it stays valid when `invoke` is moved away below.
            const Json options = invoke.args().value("options", invoke.args());
            show(app, *rate, options,
                 [pending = std::make_shared<Invoke>(std::move(invoke))](Status shown) {
                     answer(*pending, std::move(shown));
                 });
        };
        self.register_command("plugin:notification|notify", notify);
        self.register_command("plugin:notification|show", notify);
        // Answered once every notification has had its outcome: null, or the first failure.
        self.register_command("plugin:notification|batch", [rate](App& app, Invoke& invoke) {
            auto list = invoke.args().find("notifications");
            if (list == invoke.args().end() || !list->is_array())
                return invoke.reject(
                    invalid_arg(invoke, "notifications", "expected an array").description());
            // Shared by the callbacks of all items; it keeps the page's call open until the last
            // of them has run.
            struct Batch {
                Invoke invoke;
                std::size_t left;
                Status first_failure;
            };
            // Copied because `list` points into the arguments of `invoke`, which the next
            // statement moves from.
            const Json items = *list;
            // The full count is set before the first show(), as outcomes can arrive during the
            // loop. With 7 items and a full budget of 5, two are refused at once, yet `left`
            // reaches 0 only after the other five report too.
            auto batch = std::make_shared<Batch>(Batch{std::move(invoke), items.size(), {}});
            // Without items no callback would run, and the page would never get its answer.
            if (items.empty()) return batch->invoke.resolve(nullptr);
            for (const auto& item : items)
                show(app, *rate, item, [batch](Status shown) {
                    // First by arrival, not by place in the list: a refusal for item 6 can precede
                    // a desktop failure for item 1.
                    if (!shown && batch->first_failure) batch->first_failure = std::move(shown);
                    if (--batch->left == 0) answer(batch->invoke, std::move(batch->first_failure));
                });
        });
        // Nothing is kept of notifications once shown: the lists are empty, removal is a no-op.
        auto empty_list = [](App&, Invoke& invoke) { invoke.resolve(Json::array()); };
        auto nothing = [](App&, Invoke& invoke) { invoke.resolve(nullptr); };
        self.register_command("plugin:notification|get_pending", empty_list);
        self.register_command("plugin:notification|get_active", empty_list);
        self.register_command("plugin:notification|list_channels", empty_list);
        // These succeed with null whatever arguments the page passes.
        for (const char* name : {"register_action_types", "register_listener", "cancel",
                                 "remove_active", "delete_channel", "create_channel"})
            self.register_command(std::string("plugin:notification|") + name, nothing);
        return {};
    };
    return service;
}

}  // namespace corvala::services
