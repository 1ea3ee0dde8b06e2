// The notification-area icon "main-tray" and its menu.
#pragma once

#include <functional>
#include <string>

#include "shell/app.h"

namespace corvala {

// The identifier of the client's tray icon.
inline constexpr const char* kTrayId = "main-tray";

// Makes the tray menu and the icon; the first failure is returned. A build without a default
// window icon is defective and stops the process here. The desktop takes the icon (or says
// why not) after this returns: `on_outcome` gets that answer once, or the failure returned
// here, so it is the one place that learns whether the tray is there.
Status create_tray(App& app, std::function<void(const Status&)> on_outcome = nullptr);

// The tray menu's dispatch and the icon's click handling.
void handle_tray_menu(App& app, const std::string& item_id);
void handle_tray_event(App& app, const TrayEvent& event);

}  // namespace corvala
