// Build step: reads and resolves the embedded capability record, so that a malformed record
// fails the build instead of the client's start.
#include <cstdio>

#include "shell/capability/capability.h"

int main() {
    auto cap = corvala::capability::main_capability();
    if (!cap) {
        std::fprintf(stderr, "%s\n", cap.error().description().c_str());
        return 1;
    }
    // The client's own commands carry no permission and are not checked against the record:
    // whether it resolves does not depend on them.
    auto resolved = corvala::capability::resolve(*cap, {});
    if (!resolved) {
        std::fprintf(stderr, "%s\n", resolved.error().description().c_str());
        return 1;
    }
    return 0;
}
