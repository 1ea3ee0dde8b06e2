// The single-instance decision and hand-over channel (POSIX, no toolkit).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace corvala::single_instance {

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

struct Decision {
    bool primary = false;  // false: the arguments were handed to the running primary
    int lock_fd = -1;      // primary: held for the life of the process
    int listen_fd = -1;    // primary: where later processes hand over
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a private /tmp folder.
Result<std::filesystem::path> runtime_folder();

// Becomes the primary for `identifier` in `folder`, or hands `args` and `cwd` to the
// running primary.
Result<Decision> decide(const std::filesystem::path& folder, const std::string& identifier,
                        const std::vector<std::string>& args, const std::string& cwd);

// Accepts hand-overs forever, one connection after the other, calling `deliver` for each in
// arrival order and acknowledging it afterwards. Runs on a thread of its own.
void serve(int listen_fd, std::function<void(HandOver)> deliver);

}  // namespace corvala::single_instance
