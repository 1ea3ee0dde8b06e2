// The setup hook: everything that needs the live application object, run once before the
// first event is dispatched.
#pragma once

#include "shell/app.h"

namespace corvala {

// Builds the menu (its failure is returned and ends the start), then the tray, the recording
// hotkey, the deep-link subscription, the replay of the start-up links and the main window's
// hide-when-minimised listener; the optional ones report a failure as one line on stderr.
Status startup_sequence(App& app, const Shortcut& record_hotkey);

}  // namespace corvala
