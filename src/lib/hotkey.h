// The recording hotkey Ctrl+Shift+R, whose press emits "record-toggle" (lib/main_window.h).
#pragma once

#include "shell/app.h"

namespace corvala {

// Ctrl+Shift+R by the physical key position, named "record" for desktops that let the user
// review and rebind the shortcuts of applications.
Shortcut recording_hotkey();

// The handler of every hotkey event: a press emits "record-toggle", a release does nothing.
void on_record_hotkey(App& app, const Shortcut& shortcut, ShortcutState state);

}  // namespace corvala
