// The executable's entry: everything happens in run_desktop_app.
#include <cstdint>

#include "lib/app.h"

// Read by the graphics drivers of machines with two adapters: ask for the discrete one.
extern "C" {
__attribute__((visibility("default"), used)) extern const std::uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"),
               used)) extern const std::uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main() {
    corvala::run_desktop_app();
}
