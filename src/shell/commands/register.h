// The registration functions of each command group; commands::core() calls them all.
#pragma once

namespace corvala {
class App;
}

namespace corvala::commands {

void register_event_commands(App& app);
void register_app_commands(App& app);
void register_window_commands(App& app);
void register_webview_commands(App& app);
void register_path_commands(App& app);
// The resource table and "plugin:resources|close"; before the groups that fill the table.
void register_resources_commands(App& app);
void register_image_commands(App& app);
void register_menu_commands(App& app);
void register_tray_commands(App& app);

}  // namespace corvala::commands
