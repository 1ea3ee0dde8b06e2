// The sandbox check: what counts as a sandbox that can start, and that a check that hangs is
// cut off at its bound instead of holding up the start.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "shell/gtk/sandbox.h"

namespace {

using corvala::gtk::finish_sandbox_probe;
using corvala::gtk::SandboxProbe;
using corvala::gtk::start_sandbox_probe;

TEST(SandboxProbe, TheCheckDecides) {
    struct Case {
        std::vector<std::string> command;
        bool available;
        const char* problem;  // part of the error's description
    };
    const std::vector<Case> cases = {
        {{"/bin/true"}, true, ""},
        {{"/bin/sh", "-c", "exit 1"}, false, "exit status 1"},
        {{"/bin/sh", "-c", "kill -9 $$"}, false, "signal"},
        {{"/nonexistent/bwrap"}, false, "cannot run bubblewrap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        SandboxProbe probe = start_sandbox_probe(c.command);
        const auto status = finish_sandbox_probe(probe);
        EXPECT_EQ(status.ok(), c.available);
        if (!status) {
            EXPECT_NE(status.error().description().find(c.problem), std::string::npos)
                << status.error().description();
        }
        EXPECT_EQ(probe.pid, -1);  // collected: a second finish reports no check
    }
}

TEST(SandboxProbe, AHangingCheckIsKilledAtItsBound) {
    SandboxProbe probe = start_sandbox_probe({"/bin/sleep", "30"});
    const pid_t pid = probe.pid;
    ASSERT_GT(pid, 0);
    const gint64 start = g_get_monotonic_time();
    const auto status = finish_sandbox_probe(probe, 100);
    const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().description().find("did not finish"), std::string::npos);
    EXPECT_LT(waited_ms, 5000);   // not the 30 s of the check
    EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
}

TEST(SandboxProbe, ANotRunCheckExplainsWhy) {
    SandboxProbe missing{-1, "bubblewrap (bwrap) is not installed"};
    const auto status = finish_sandbox_probe(missing);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description(), "bubblewrap (bwrap) is not installed");
}

TEST(SandboxProbe, CommandUnsharesEverythingAndRunsTrue) {
    const auto command = corvala::gtk::sandbox_probe_command("/usr/bin/bwrap");
    ASSERT_GE(command.size(), 3u);
    EXPECT_EQ(command.front(), "/usr/bin/bwrap");
    EXPECT_EQ(command[1], "--unshare-all");
    EXPECT_EQ(command.back(), "true");
}

}  // namespace
