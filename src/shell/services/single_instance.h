// The single-instance decision and hand-over channel (POSIX, no toolkit).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace corvala::single_instance {

// What a later launch hands to the primary.
struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
    // The launch's startup-notification id and activation token (DESKTOP_STARTUP_ID,
    // XDG_ACTIVATION_TOKEN), empty when it was given none.
    std::string startup_id;
    std::string activation_token;
};

enum class Role {
    Primary,     // this process runs the client; lock_fd and listen_fd are set
    HandedOver,  // the running primary acknowledged the hand-over
    Unusable,    // the lock or the socket cannot be made in this folder (reason says why)
};

struct Decision {
    Role role = Role::HandedOver;
    int lock_fd = -1;    // primary: held for the life of the process
    int listen_fd = -1;  // primary: where later processes hand over
    std::string reason;  // unusable: what failed
};

// How long a later launch tries to reach the primary (connect, send, acknowledgement) before
// it gives up.
inline constexpr std::chrono::milliseconds kDecisionDeadline{10000};
// How long the primary waits for one connection's whole message.
inline constexpr std::chrono::milliseconds kConnectionDeadline{5000};

// The folder of the lock and the socket, a function of $XDG_RUNTIME_DIR's value alone so that
// every launch of a session picks the same one whatever the folder's state: that value when
// it is an absolute path to a folder of the user's own (made, mode 0700, when missing, as the
// engine would make it later), else private_folder() (unset, empty or relative; another
// user's folder, not a folder, or one that cannot be made).
Result<std::filesystem::path> runtime_folder(const char* xdg_runtime_dir);
Result<std::filesystem::path> runtime_folder();  // of the environment's $XDG_RUNTIME_DIR
// /tmp/corvala-<uid>, made when missing (unless `make` is false: then a missing one is an
// error); refused unless it is a folder (not a link) of the user's own with mode 0700.
Result<std::filesystem::path> private_folder(bool make = true);

// Becomes the primary for `identifier` in `folder`, or hands `message` to the running
// primary there. An error means a primary holds the lock but did not acknowledge the
// hand-over before `deadline` passed.
Result<Decision> decide(const std::filesystem::path& folder, const std::string& identifier,
                        const HandOver& message,
                        std::chrono::milliseconds deadline = kDecisionDeadline);

// Hands `message` to a primary that holds the lock in `folder` (made by another launch, which
// this one does not make): the decision when one answered, nothing when no process holds it
// (or there is no lock there), an error when its holder did not take the hand-over.
Result<std::optional<Decision>> hand_over_to_holder(
    const std::filesystem::path& folder, const std::string& identifier, const HandOver& message,
    std::chrono::milliseconds deadline = kDecisionDeadline);

// Ends a primary's hold on its folder (its lock and socket go).
void release(Decision& decision);

// The message on the wire. All integers are little-endian u32: "CVL1", argc, argc x (length,
// bytes), (length, bytes) of the working directory. The working directory's text may go on
// after a NUL with NUL-separated NAME=value entries (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN):
// a path holds no NUL, so a primary that knows no entries takes the whole text as its (unused)
// working directory, and a message without entries reads as before. Answer: one byte 'k'.
std::string encode(const HandOver& message);
// Reads a message from the bytes received so far: the message once they hold all of it,
// nothing while they are a proper beginning of one, an error when they cannot become one.
// Bytes after the working directory are ignored.
Result<std::optional<HandOver>> parse(std::string_view bytes);

// Accepts hand-overs forever on a thread of its own, reading every open connection at once
// (each within kConnectionDeadline, at most a few dozen at a time: the oldest gives way to a
// new one), acknowledging each complete message and then calling `deliver` for it, in
// arrival order; a message whose sender has already given up is dropped. `deliver` must not
// block.
void serve(int listen_fd, std::function<void(HandOver)> deliver);

}  // namespace corvala::single_instance
