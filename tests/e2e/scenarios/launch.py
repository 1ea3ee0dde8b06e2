"""One instance per session, second launches, deep links and announcements."""

import subprocess
import time

from harness.sandbox import run, wait_for
from scenarios.common import expect, second_launch, start_client

ANNOUNCE = ["gdbus", "call", "--session", "--dest", "app.corvala.desktop", "--object-path",
            "/app/corvala/desktop", "--method", "org.freedesktop.Application.Open"]


def hashes(sb, agent):
    return sb.origin.value(agent, "return window.__e2e.hashes.slice();")


def wait_hashes(sb, agent, count, timeout, describe):
    return wait_for(lambda: (lambda h: h if len(h) >= count else None)(hashes(sb, agent)),
                    timeout, lambda: "%s; the page saw hash changes %r" % (
                        describe, hashes(sb, agent)))


def announce(sb, links_text):
    env = sb.env()
    return run(ANNOUNCE + [links_text, "{}"], env=env, check=False, timeout=20)


def nothing_requested(sb, since, paths, wait=3):
    time.sleep(wait)
    seen = [r for r in sb.origin.requests(since=since) if r.path_only in paths]
    expect(not seen, "expected no request for %r, got %r" % (paths, seen))


def second_launch_without_link(sb):
    """No argument: exit 0, nothing navigates; also without a display or session bus."""
    client, window, agent = start_client(sb)
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    rc, took, _ = second_launch(sb)
    expect(rc == 0, "second launch exits 0, got %r" % rc)
    rc, took2, c = second_launch(sb, env=sb.env(display=False, session_bus=False),
                                 name="no-display")
    expect(rc == 0, "second launch without DISPLAY and bus exits 0, got %r: %s" % (
        rc, c.stderr()))
    expect(took < 5 and took2 < 5, "hand-overs took %.2f / %.2f s" % (took, took2))
    time.sleep(1.5)
    expect(sb.origin.agent_mark() == marka, "no new page: %r" % [
        a.info["href"] for a in sb.origin.agents[marka:]])
    expect(sb.active_window() == window, "the window is active (forward)")
    expect(len(client.windows()) >= 1 and client.running(), "the primary still runs")
    others = [w for c in sb.clients[1:] for w in c.windows(visible=False)]
    expect(not others, "no second window: %r" % others)


def deep_link_second_launch(sb):
    """corvala://p/studio loads RemoteOrigin + /studio; P and a query/fragment too."""
    client, window, agent = start_client(sb)
    marka = sb.origin.agent_mark()
    rc, _, _ = second_launch(sb, "corvala://p/studio")
    expect(rc == 0, "exit status %r" % rc)
    page = sb.origin.wait_agent(15, "/studio after the deep link", since_agent=marka,
                                path="/studio", top=True)
    expect(page.info["href"] == "https://corvala.app/studio", "at %r" % page.info["href"])
    marka = sb.origin.agent_mark()
    rc, _, _ = second_launch(sb, "corvala://P/dashboard?tab=saves#top")
    expect(rc == 0, "exit status %r" % rc)
    page = sb.origin.wait_agent(15, "/dashboard?tab=saves#top", since_agent=marka,
                                path="/dashboard", top=True)
    expect(page.info["href"] == "https://corvala.app/dashboard?tab=saves#top",
           "at %r" % page.info["href"])


def two_links_in_order(sb):
    """Two deep links in one second launch are followed in argument order."""
    client, window, agent = start_client(sb)
    rc, _, _ = second_launch(sb, "corvala://p/start#one", "--autostart",
                             "corvala://p/start#two")
    expect(rc == 0, "exit status %r" % rc)
    seen = wait_hashes(sb, agent, 2, 10, "two fragment navigations")
    expect(seen == ["#one", "#two"], "argument order: %r" % seen)


def not_links(sb):
    """Corvala://p/x (scheme case), corvala://q/x, a raw space: no navigation."""
    client, window, agent = start_client(sb)
    mark = sb.origin.mark()
    for arg in ("Corvala://p/x", "corvala://q/x", "corvala://p/my project", "corvala://p",
                "corvala://p?x=1", "corvala://p/it's"):
        rc, _, _ = second_launch(sb, arg)
        expect(rc == 0, "%r: exit status %r" % (arg, rc))
    time.sleep(2)
    expect(hashes(sb, agent) == [], "no fragment change")
    bad = [r for r in sb.origin.requests(since=mark)
           if not r.path_only.startswith("/__agent/")]
    expect(not bad, "no navigation for non-links, got %r" % bad)
    expect(client.running(), "the primary still runs")


def space_link_at_start_and_announced(sb):
    """A raw space is used percent-encoded when it comes through the deep-link service: as a
    start-up link and in an announcement."""
    sb.start()
    mark = sb.origin.mark()
    client = sb.launch("corvala://p/my project")
    client.wait_window(40)
    req = sb.origin.wait_request(30, "the start-up link /my%20project", since=mark,
                                 path="/my%20project")
    expect(req.host == "corvala.app", "on RemoteOrigin: %r" % req)
    page = sb.origin.wait_agent(20, "/my%20project page", path="/my%20project", top=True)
    mark = sb.origin.mark()
    marka = sb.origin.agent_mark()
    res = announce(sb, "['corvala://p/other project']")
    expect(res.returncode == 0, "the announcement is accepted: %s %s" % (res.stdout,
                                                                       res.stderr))
    sb.origin.wait_request(15, "the announced /other%20project", since=mark,
                           path="/other%20project")
    sb.origin.wait_agent(15, "/other%20project page", since_agent=marka,
                         path="/other%20project", top=True)


def bad_announcements(sb):
    """One bad element spoils the announcement; an empty array does nothing; not JSON
    does nothing."""
    client, window, agent = start_client(sb)
    mark = sb.origin.mark()
    for text in ("['corvala://p/start#good', 'not a url']", "@as []",
                 "['corvala://p/start#fine', 'http://[::1']"):
        announce(sb, text)
    time.sleep(2)
    expect(hashes(sb, agent) == [], "nothing navigated: %r" % hashes(sb, agent))
    res = announce(sb, "['corvala://p/start#after']")
    expect(res.returncode == 0, "a good announcement afterwards: %s" % res.stderr)
    seen = wait_hashes(sb, agent, 1, 10, "the good announcement")
    expect(seen == ["#after"], "only the good one: %r" % seen)
    expect(client.running(), "the primary survived")


def minimised_window_comes_back(sb):
    """Minimised (and so hidden to the tray), a second launch shows it un-minimised and
    focused."""
    client, window, agent = start_client(sb)
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10,
             lambda: "the minimised window hidden; _NET_WM_STATE %s, visible %r" % (
                 sb.wm_state(window), client.windows()))
    rc, _, _ = second_launch(sb)
    expect(rc == 0, "exit status %r" % rc)
    wait_for(lambda: window in client.windows(), 10,
             lambda: "the window visible again; _NET_WM_STATE %s, WM_STATE %s, map state %s" % (
                 sb.wm_state(window), sb.xprop(window, "WM_STATE"),
                 run(["xwininfo", "-id", str(window)], env=sb.xenv(), check=False).stdout))
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in sb.wm_state(window), 10,
             lambda: "un-minimised: _NET_WM_STATE %s" % sb.wm_state(window))
    wait_for(lambda: sb.active_window() == window, 10,
             lambda: "focused: active window %r, ours %r" % (sb.active_window(), window))
    res = sb.origin.invoke(agent, "plugin:window|is_minimized", {"label": "main"})
    if res["ok"]:
        expect(res["value"] is False, "the page sees it un-minimised: %r" % res)


def twenty_at_once(sb):
    """Twenty starts at the same moment: one window, nineteen processes exit 0."""
    sb.start()
    procs = [sb.launch(name="burst%02d" % i) for i in range(20)]
    wait_for(lambda: sum(p.proc.poll() is not None for p in procs) >= 19, 60,
             lambda: "19 of 20 processes to exit; running: %r" % [
                 p.pid for p in procs if p.running()])
    primary = [p for p in procs if p.running()]
    expect(len(primary) == 1, "exactly one primary, got %r" % [p.pid for p in primary])
    codes = [p.proc.returncode for p in procs if not p.running()]
    expect(codes == [0] * 19, "nineteen exits with status 0: %r" % codes)
    primary[0].wait_window(40)
    time.sleep(1)
    windows = [w for p in procs for w in p.windows()]
    expect(len(windows) == 1, "one window: %r" % windows)


def burst_of_hand_overs(sb):
    """Nineteen second launches at once, each with its own link: every hand-over arrives."""
    client, window, agent = start_client(sb)
    procs = [sb.launch("corvala://p/start#burst-%02d" % i, name="hand%02d" % i)
             for i in range(19)]
    for p in procs:
        rc = p.wait_exit(60, "second launch %s to exit" % p.name)
        expect(rc == 0, "%s exit status %r" % (p.name, rc))
    seen = wait_hashes(sb, agent, 19, 20, "nineteen fragment navigations")
    expect(sorted(seen) == ["#burst-%02d" % i for i in range(19)],
           "each link once: %r" % seen)


def killed_primary(sb):
    """A primary killed with SIGKILL leaves nothing that stops the next start."""
    first, window, agent = start_client(sb)
    first.kill()
    expect(not first.running(), "killed")
    marka = sb.origin.agent_mark()
    second = sb.launch(name="after-kill")
    second.wait_window(40)
    sb.start_page(second, 40, since_agent=marka)
    expect(second.running(), "the new start is the primary")
    rc, _, _ = second_launch(sb)
    expect(rc == 0, "and a third start hands over to it: %r" % rc)


def autostart_flag(sb):
    """--autostart changes nothing: a normal first start, visible and focused."""
    client, window, agent = start_client(sb, "--autostart")
    wait_for(lambda: sb.active_window() == window, 10, "the window focused")
    expect(agent.info["path"] == "/start", "the normal hand-over")
    mark = sb.origin.mark()
    rc, _, _ = second_launch(sb, "--autostart")
    expect(rc == 0, "a second --autostart start exits 0: %r" % rc)
    nothing_requested(sb, mark, ["/start", "/favicon.ico"], wait=2)


SCENARIOS = [second_launch_without_link, deep_link_second_launch, two_links_in_order,
             not_links, space_link_at_start_and_announced, bad_announcements,
             minimised_window_comes_back, twenty_at_once, burst_of_hand_overs, killed_primary,
             autostart_flag]
