// Menu texts: accelerator texts ("CmdOrCtrl+Plus", "F11") parsed into GDK key values and
// modifiers, and labels whose "&" marks the access key turned into GTK mnemonics.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::gtk {

struct Accelerator {
    guint key = 0;  // GDK key value, lower case for letters
    GdkModifierType modifiers = GdkModifierType(0);
    // Further keys bound to the same item with the same modifiers, not shown in the menu:
    // the keypad twins of "+", "-" and the digits, and "=" for "+" (the unshifted key).
    std::vector<guint> extra_keys;
};

// Modifiers: "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" (Ctrl), "Shift", "Alt",
// "Option" (Alt), "Super", "Cmd", "Command", "Meta" (Super); any case. Keys: one letter or
// digit, "F1" to "F24", "Plus", named keys ("Space", "Tab", "Enter", "Escape", "Up", ...)
// and the punctuation characters. Empty when the text cannot be parsed.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// "Cu&t" -> "Cu_t" (t is the access key), "&&" -> "&", "_" -> "__"; an "&" that is not
// followed by a letter or digit stays a plain "&" ("Profile & Dashboard").
std::string to_mnemonic(std::string_view label);

// The label as shown, without access-key marks: "Cu&t" -> "Cut".
std::string plain_label(std::string_view label);

}  // namespace corvala::gtk
