// The files embedded in the executable: the loading page, kept Brotli-compressed and decoded
// on every request, and the default window icon.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace corvala::assets {

struct Asset {
    std::string_view path;                     // request path, e.g. "/index.html"
    std::string_view mime_type;                // e.g. "text/html"
    std::span<const std::uint8_t> compressed;  // Brotli stream
};

// The read-only asset table, keyed by request path.
std::span<const Asset> table();

// Looks path up in the table (exact match) and decodes its bytes into a fresh buffer.
// Unknown paths give the error "not found: <path>".
Result<std::string> load(std::string_view path);

// Decodes one complete Brotli stream; a corrupt or truncated stream is an error.
Result<std::string> decompress(std::span<const std::uint8_t> compressed);

// The loading page is also the client's offline page, its not-found page, its panels for
// answers it does not show (the remote origin unavailable, a connection that could not be
// verified, a plain http page) and its crash panel: one document whose root element's
// data-page attribute says which it is.
enum class Page { Loading, Offline, NotFound, Unavailable, Certificate, Insecure, Crashed };

// The loading page decoded and marked as `which`, with `detail` (when not empty) as the root
// element's data-detail attribute: the seconds before an unavailable origin is asked again,
// what is wrong with a connection.
Result<std::string> page(Page which, std::string_view detail = {});

struct Icon {
    std::uint32_t width;
    std::uint32_t height;
    std::span<const std::uint8_t> rgba;  // 8-bit RGBA, straight alpha, rows top to bottom
};

// The product mark at 32 x 32: the main window's icon and the tray icon.
Icon default_window_icon();

}  // namespace corvala::assets
