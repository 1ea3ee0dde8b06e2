#pragma once

#include <string_view>

namespace corvala {

// Writes `message` and a line break to the standard error stream and aborts the process at
// once: no destructors run and nothing is saved.
[[noreturn]] void fatal(std::string_view message);

}  // namespace corvala
