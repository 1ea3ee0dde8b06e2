// Fuzz target: accelerator texts of page-made menus ("CmdOrCtrl+Shift+S") and the labels
// whose "&" marks the access key. Nothing crashes; a parsed accelerator names a key; what GTK
// shows for the mnemonic is the plain label.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/gtk/accelerator.h"

using corvala::fuzz::require;

namespace {

// The text GTK shows for a mnemonic label: "__" is "_", "_" before a character marks it.
std::string shown_by_gtk(std::string_view mnemonic) {
    std::string out;
    for (std::size_t i = 0; i < mnemonic.size(); ++i) {
        if (mnemonic[i] == '_' && i + 1 < mnemonic.size()) ++i;
        out += mnemonic[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto accelerator = corvala::gtk::parse_accelerator(text)) {
        require(accelerator->key != 0, "an accelerator without a key: " + std::string(text));
        for (const auto extra : accelerator->extra_keys)
            require(extra != 0, "an extra key of 0");
    }
    const std::string plain = corvala::gtk::plain_label(text);
    require(shown_by_gtk(corvala::gtk::to_mnemonic(text)) == plain,
            "the mnemonic shows otherwise than the plain label: " + plain);
    return 0;
}
