// The recording hotkey Ctrl+Shift+R and the "record-toggle" event it sends.
#pragma once

#include "shell/app.h"

namespace corvala {

// Ctrl+Shift+R by the physical key position, named "record" for desktops that let the user
// review and rebind the shortcuts of applications.
Shortcut recording_hotkey();

// The handler of every hotkey event: a press emits "record-toggle", a release does nothing.
void on_record_hotkey(App& app, const Shortcut& shortcut, ShortcutState state);

// Emits "record-toggle" with payload null to every native and page listener.
Status emit_record_toggle(App& app);

}  // namespace corvala
