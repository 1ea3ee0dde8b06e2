// Fuzz target: the window-state file. Parsing never crashes; a table that parses serializes
// to a text that parses back to the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "shell/window_state/window_state.h"

using corvala::fuzz::require;
namespace ws = corvala::window_state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = ws::parse(text);
    if (!table) return 0;
    const std::string written = ws::serialize(*table);
    const auto again = ws::parse(written);
    require(again.has_value(), "the serialization does not parse: " + written);
    require(*again == *table, "the table changed on a round trip: " + written);
    return 0;
}
