// "plugin:resources|close": closes any resource of the calling page (image, menu, menu item,
// tray icon).
#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/menu_tree.h"
#include "shell/commands/register.h"
#include "shell/commands/resources.h"

namespace corvala::commands {

namespace {

// Closing a menu or submenu releases the items only it holds as well.
void close_resource(App& app, Invoke& invoke) {
    auto rid = unsigned_arg(invoke, "rid");
    if (!rid) return invoke.reject(rid.error().description());
    auto resource = owned_resource(app, invoke, *rid);
    if (!resource) return invoke.reject(resource.error().description());
    std::vector<ResourceId> released;
    if (const auto* menu = std::get_if<MenuRecord>(&(*resource)->value);
        menu && holds_items(menu->kind))
        released = items_only_under(resource_table(app), *rid);
    released.push_back(*rid);
    for (ResourceId each : released)
        release_resource(app, each);
    invoke.resolve(nullptr);
}

}  // namespace

void register_resources_commands(App& app) {
    manage_resources(app);
    app.register_command("plugin:resources|close", close_resource);
}

}  // namespace corvala::commands
