// The registration functions of each command group; register_core_commands calls them all.
#pragma once

namespace corvala {
class App;
}

namespace corvala::commands {

void register_app_commands(App& app);
void register_window_commands(App& app);
void register_path_commands(App& app);
void register_resource_commands(App& app);

}  // namespace corvala::commands
