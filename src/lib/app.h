// The entry routine of the desktop client and the assembly of its application object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace corvala {

// Assembles, builds and runs the client on the GTK backend, then ends the process with the
// application's exit status. Does not return.
[[noreturn]] void run_desktop_app();

// The same with another backend (tests use the headless one).
[[noreturn]] void run_desktop_app_with(BackendFactory backend);

// The builder with the nine services in order, ZoomState at 1.0, the command handler and the
// setup hook holding the recording hotkey. `argv` is the process's own argument list.
Builder make_builder(std::vector<std::string> argv);

// The generated context: configuration, main window, capability checks and window icon.
Result<Context> generate_context();

inline constexpr std::size_t kContextThreadStackBytes = 8u * 1024 * 1024;

// Runs `generator` on a worker thread with an 8 MiB stack, waits for it and returns its result.
// A thread that cannot be started stops the process with
// "unable to create thread with 8MiB stack: <description>".
Result<Context> generate_context_on_worker(
    const std::function<Result<Context>()>& generator = generate_context);

// Everything up to a built application object, as run_desktop_app_with does it; a failure
// stops the process with the matching message: an error with an exit status (no display)
// exits with it, any other aborts.
std::unique_ptr<App> build_desktop_app(
    std::vector<std::string> argv, BackendFactory backend,
    const std::function<Result<Context>()>& generator = generate_context);

}  // namespace corvala
