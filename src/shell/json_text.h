#pragma once

#include <string>

#include "shell/json.h"

namespace corvala {

// Serialises a JSON value compactly. Invalid UTF-8 in strings becomes U+FFFD instead of
// throwing, so text from any source can be sent to a page.
inline std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvala
