// Where downloads go: the XDG Downloads folder, under the suggested name reduced to a base
// name, never over an existing file ("clip.mp4", then "clip (1).mp4", ...).
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace corvala::gtk {

// The suggested name as a safe base name: no directories, no control characters, not
// hidden; "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// "clip.mp4", 2 -> "clip (2).mp4"; "archive" -> "archive (2)"; 0 gives the name itself.
std::string numbered_name(std::string_view name, unsigned n);

// Creates an empty file in `dir` (made when missing) under the sanitised name or its first
// free numbered variant, atomically, and returns the file's path.
Result<std::string> reserve_download_path(const std::string& dir, std::string_view suggested);

// $XDG_DOWNLOAD_DIR, or ~/Downloads when the user has none configured.
std::string downloads_dir();

// The origin that started a download, as far as this process can tell: a blob: URL's own
// (only a document of that origin can make one), else that of `referer`, the request's
// Referer header; "null" when neither tells (a data: URL, a referrer withheld).
std::string download_initiator(std::string_view uri, std::string_view referer);

}  // namespace corvala::gtk
