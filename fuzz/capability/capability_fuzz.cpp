// Fuzz target: the capability record. Parsing and resolving never crash; a record that
// resolves answers the per-call check and the opener's URL check for callers and URLs taken
// from the input's tail (after a NUL byte).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/capability/capability.h"

namespace cap = corvala::capability;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view tail;
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        tail = text.substr(nul + 1);
        text = text.substr(0, nul);
    }
    const auto record = cap::parse_capability(text);
    if (!record) {
        corvala::fuzz::require(!record.error().description().empty(), "an error says nothing");
        return 0;
    }
    // One own command of the client's, so that the check's path for those is taken too.
    const auto resolved = cap::resolve(*record, {"set_export_progress"});
    if (!resolved) return 0;
    const std::string caller(tail);
    for (const char* command : {"plugin:app|version", "set_export_progress",
                                "plugin:opener|open_url", "plugin:window|maximize"}) {
        for (const char* window : {"main", "other"}) {
            (void)cap::check(*resolved, command, window, cap::Caller{caller});
            (void)cap::check(*resolved, command, window, cap::Caller{"https://corvala.app"});
        }
    }
    (void)cap::check(*resolved, caller, "main", cap::Caller{"https://corvala.app"});
    (void)cap::check_opener_url(*resolved, caller);
    return 0;
}
