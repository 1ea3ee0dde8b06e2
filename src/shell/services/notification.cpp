// "plugin:notification|…": desktop notifications.
#include "shell/services/services.h"

#include "corvala/settings.h"
#include "shell/args.h"

namespace corvala::services {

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
        auto notify = [](App& app, Invoke& invoke) {
            // The fields may sit under "options" or directly in the arguments: {"options":
            // {"title": "Hi"}} and {"title": "Hi"} both give the title Hi.
            Json options = invoke.args().value("options", invoke.args());
            // An "options" value that is no object is treated as an empty one, which leads to a
            // notification with just the product name as title.
            if (!options.is_object()) options = Json::object();
            Notification n;
            if (options.contains("title") && options["title"].is_string())
                n.title = options["title"].get<std::string>();
            if (options.contains("body") && options["body"].is_string())
                n.body = options["body"].get<std::string>();
            if (options.contains("icon") && options["icon"].is_string())
                n.icon = options["icon"].get<std::string>();
            // Checked after reading the options, so an explicitly empty title is replaced as well
            // as a missing one.
            if (n.title.empty()) n.title = settings::kProductName;
            answer(invoke, app.backend().notify(n));
        };
        self.register_command("plugin:notification|notify", notify);
        self.register_command("plugin:notification|show", notify);
        // Sends each item through notify by wrapping it in an Invoke of its own, which carries the
        // caller's window, webview and origin.
        self.register_command("plugin:notification|batch", [notify](App& app, Invoke& invoke) {
            auto list = invoke.args().find("notifications");
            if (list == invoke.args().end() || !list->is_array())
                return invoke.reject(
                    invalid_arg(invoke, "notifications", "expected an array").description());
            for (const auto& item : *list) {
                // The item's own answer goes to an empty callback, since the page waits for a
                // single answer to the whole batch.
                Invoke one("plugin:notification|notify", Json{{"options", item}},
                           invoke.window_label(), invoke.webview_label(), invoke.origin(),
                           [](Result<Json>) {});
                notify(app, one);
            }
            // Resolves even if the backend refused some items; their results ended in the empty
            // callbacks. An empty array resolves too.
            invoke.resolve(nullptr);
        });
        // Nothing is kept of notifications once shown: the lists are empty, removal is a no-op.
        auto empty_list = [](App&, Invoke& invoke) { invoke.resolve(Json::array()); };
        auto nothing = [](App&, Invoke& invoke) { invoke.resolve(nullptr); };
        self.register_command("plugin:notification|get_pending", empty_list);
        self.register_command("plugin:notification|get_active", empty_list);
        self.register_command("plugin:notification|list_channels", empty_list);
        // These commands are accepted and resolve with null, so a page that calls them sees no
        // unknown command.
        for (const char* name : {"register_action_types", "register_listener", "cancel",
                                 "remove_active", "delete_channel", "create_channel"})
            self.register_command(std::string("plugin:notification|") + name, nothing);
        return {};
    };
    return service;
}

}  // namespace corvala::services
