// Whether WebKit's bubblewrap sandbox can confine the web process here. The check runs
// bubblewrap once, started before GTK initialises so that its few milliseconds overlap the
// display's set-up, and collected, with a bound, before the first web process starts.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/result.h"

namespace corvala::gtk {

struct SandboxProbe {
    pid_t pid = -1;       // the running check, or -1
    std::string problem;  // why the sandbox cannot start, when known before the check ran
};

// The command of the check: bubblewrap with the namespaces WebKit asks of it, running `true`.
std::vector<std::string> sandbox_probe_command(const std::string& bwrap);

// Finds bubblewrap and xdg-dbus-proxy on PATH and starts the check.
SandboxProbe start_sandbox_probe();
// Starts `command` as the check (tests give their own).
SandboxProbe start_sandbox_probe(const std::vector<std::string>& command);

// The web process under the sandbox reads as a packaged application to GIO (the sandbox gives
// it a /.flatpak-info), so its power-profile monitor would be the desktop portal's, which
// the web process builds with a synchronous D-Bus call (the interface's properties, 25 s
// without an answer) before it loads its first page. The environment the web processes
// inherit names GIO's own monitor instead, which follows power-profiles-daemon
// asynchronously. A choice the user made in GIO_USE_POWER_PROFILE_MONITOR stays.
void keep_web_processes_off_synchronous_portals();

// Waits at most timeout_ms for the check and reports whether the sandbox can start; a check
// still running then is killed and counts as a failure.
Status finish_sandbox_probe(SandboxProbe& probe, int timeout_ms = 2000);

}  // namespace corvala::gtk
