#include "sandbox.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include "shell/gtk/glib_holder.h"

namespace corvala::gtk {

std::vector<std::string> sandbox_probe_command(const std::string& bwrap) {
    // New user (where not root), pid, network, IPC, UTS and cgroup namespaces over a read-only
    // view of the system: what the web process's sandbox needs from the kernel.
    return {bwrap,
            "--unshare-all",
            "--die-with-parent",
            "--ro-bind",
            "/",
            "/",
            "--proc",
            "/proc",
            "--dev",
            "/dev",
            "true"};
}

SandboxProbe start_sandbox_probe() {
    const GCharPtr bwrap(g_find_program_in_path("bwrap"));
    if (!bwrap) return {-1, "bubblewrap (bwrap) is not installed"};
    const GCharPtr proxy(g_find_program_in_path("xdg-dbus-proxy"));
    if (!proxy) return {-1, "xdg-dbus-proxy is not installed"};
    return start_sandbox_probe(sandbox_probe_command(bwrap.get()));
}

SandboxProbe start_sandbox_probe(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GPid pid = -1;
    GErrorHolder error;
    const bool started = g_spawn_async(
        nullptr, argv.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
        nullptr, nullptr, &pid, error.out());
    if (!started) return {-1, std::string("cannot run bubblewrap: ") + error.message()};
    return {pid, {}};
}

void keep_web_processes_off_synchronous_portals() {
    g_setenv("GIO_USE_POWER_PROFILE_MONITOR", "dbus", FALSE);
}

Status finish_sandbox_probe(SandboxProbe& probe, int timeout_ms) {
    if (probe.pid < 0) {
        return make_error(probe.problem.empty() ? "the check did not run" : probe.problem);
    }
    const pid_t pid = probe.pid;
    probe.pid = -1;
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return make_error("the check's process was lost");
        if (g_get_monotonic_time() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return make_error("bubblewrap did not finish within " + std::to_string(timeout_ms) +
                              " ms");
        }
        g_usleep(200);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) {
        return make_error("bubblewrap cannot create its namespaces here (exit status " +
                          std::to_string(WEXITSTATUS(status)) + ")");
    }
    return make_error("bubblewrap ended by a signal");
}

}  // namespace corvala::gtk
