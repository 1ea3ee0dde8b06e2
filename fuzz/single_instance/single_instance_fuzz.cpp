// Fuzz target: the single-instance hand-over message as the primary reads it, from the bytes
// received so far. Reading never crashes; a message that is read encodes to bytes that read
// back to the same message; and every proper beginning of an encoded message reads as
// "not complete yet", never as an error or as a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/services/single_instance.h"

using corvala::fuzz::require;
namespace si = corvala::single_instance;

namespace {

bool same(const si::HandOver& a, const si::HandOver& b) {
    return a.args == b.args && a.cwd == b.cwd && a.startup_id == b.startup_id &&
           a.activation_token == b.activation_token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto read = si::parse(bytes);
    if (!read || !read.value()) return 0;
    const si::HandOver& message = *read.value();
    const std::string encoded = si::encode(message);
    const auto again = si::parse(encoded);
    require(again && again.value() && same(*again.value(), message),
            "an encoded message does not read back to itself");
    for (std::size_t n = 0; n < encoded.size(); n += 1 + n / 8) {
        const auto partial = si::parse(std::string_view(encoded).substr(0, n));
        require(partial && !partial.value(),
                "a beginning of a message reads as an error or a message: " + std::to_string(n));
    }
    return 0;
}
