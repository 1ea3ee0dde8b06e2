// The default window icon, apart from the Brotli-compressed table: the executable needs the
// icon in every process, the table only in the backend, which links the decoder.
#include "shell/assets/assets.h"

namespace corvala::assets {
namespace {

constexpr std::uint8_t kWindowIcon[] = {
#include "window_icon_rgba.inc"
};

constexpr std::uint32_t kWindowIconSize = 32;
static_assert(sizeof(kWindowIcon) == kWindowIconSize * kWindowIconSize * 4,
              "the window icon must be 32x32 RGBA");

}  // namespace

Icon default_window_icon() {
    return Icon{kWindowIconSize, kWindowIconSize, std::span<const std::uint8_t>(kWindowIcon)};
}

}  // namespace corvala::assets
