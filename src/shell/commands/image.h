// Decoding page-supplied image files into RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shell/result.h"
#include "shell/types.h"

namespace corvala::image {

// Images larger than this many pixels are refused before their pixels are decoded. Page
// images are icons for menus and tray items; a larger one would only cost memory, and its
// pixels travel back to the page as a JSON array of bytes.
inline constexpr std::uint64_t kMaxPixels = 1024ull * 1024ull;
// Image files read from disk larger than this are refused unread.
inline constexpr std::uint64_t kMaxFileBytes = 16ull * 1024 * 1024;

// PNG (any colour type and depth) or JPEG into 8-bit RGBA; every other format, a damaged
// file and an image above kMaxPixels is an error.
Result<Image> decode(std::span<const std::uint8_t> bytes);
Result<Image> decode_png(std::span<const std::uint8_t> bytes);
Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes);

// Reads and decodes an image file of at most kMaxFileBytes.
Result<Image> load_file(const std::string& path);

}  // namespace corvala::image
