#pragma once

#include <nlohmann/json.hpp>

namespace corvala {
using Json = nlohmann::json;
}
