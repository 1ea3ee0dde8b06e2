#include "lib/hotkey.h"

#include "lib/main_window.h"

namespace corvala {

Shortcut recording_hotkey() {
    return Shortcut{
        static_cast<std::uint32_t>(Modifier::Control) | static_cast<std::uint32_t>(Modifier::Shift),
        "KeyR", "record", "Start or stop recording"};
}

void on_record_hotkey(App& app, const Shortcut&, ShortcutState state) {
    if (state == ShortcutState::Released) return;
    (void)emit_record_toggle(app);
}

}  // namespace corvala
