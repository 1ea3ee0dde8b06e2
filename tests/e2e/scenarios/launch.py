"""One instance per session, second launches, deep links and announcements."""

import json
import os
import signal
import socket
import subprocess
import time

from harness.sandbox import PY, run, wait_for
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


def two_links_the_last_one(sb):
    """Two deep links in one second launch come together: the page goes to the last one."""
    client, window, agent = start_client(sb)
    rc, _, _ = second_launch(sb, "corvala://p/start#one", "--autostart",
                             "corvala://p/start#two")
    expect(rc == 0, "exit status %r" % rc)
    wait_hashes(sb, agent, 1, 10, "the fragment navigation")
    time.sleep(1)
    expect(hashes(sb, agent) == ["#two"], "only the last link: %r" % hashes(sb, agent))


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
    """Nineteen second launches at once, each with its own link, then one more: every launch
    is answered, and the page ends on the link of the last one (a burst navigates once per
    turn of the UI, to its last link, so some of the nineteen may never show)."""
    client, window, agent = start_client(sb)
    procs = [sb.launch("corvala://p/start#burst-%02d" % i, name="hand%02d" % i)
             for i in range(19)]
    for p in procs:
        rc = p.wait_exit(60, "second launch %s to exit" % p.name)
        expect(rc == 0, "%s exit status %r" % (p.name, rc))
    rc, _, _ = second_launch(sb, "corvala://p/start#final", name="hand-final")
    expect(rc == 0, "the last launch: %r" % rc)
    wait_for(lambda: hashes(sb, agent)[-1:] == ["#final"], 20,
             lambda: "the page on #final; it saw %r" % hashes(sb, agent))
    seen = hashes(sb, agent)
    burst = {"#burst-%02d" % i for i in range(19)}
    expect(set(seen[:-1]) <= burst and len(seen) == len(set(seen)),
           "only the burst's links, each at most once, before #final: %r" % seen)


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


# ---- bad peers, hung primaries, read-only folders, floods, activation ----------------------

SOCKET = "app.corvala.desktop.sock"

OPEN_CALL = r"""
import json, sys
from gi.repository import Gio, GLib
links = json.load(open(sys.argv[1]))
platform = {k: GLib.Variant("s", v) for k, v in json.loads(sys.argv[2]).items()}
method = sys.argv[3]
args = (links, platform) if method == "Open" else (platform,)
Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
    "app.corvala.desktop", "/app/corvala/desktop", "org.freedesktop.Application", method,
    GLib.Variant("(asa{sv})" if method == "Open" else "(a{sv})", args), None,
    Gio.DBusCallFlags.NONE, 20000, None)
"""


def application_call(sb, method, links=(), platform=None):
    """org.freedesktop.Application Open (with its links) or Activate, with platform data;
    returns the seconds the call took."""
    path = os.path.join(sb.work, "links.json")
    with open(path, "w") as f:
        json.dump(list(links), f)
    began = time.monotonic()
    res = run([PY, "-c", OPEN_CALL, path, json.dumps(platform or {}), method], env=sb.env(),
              check=False, timeout=60)
    expect(res.returncode == 0, "%s answered: %s" % (method, res.stderr[-2000:]))
    return time.monotonic() - began


def raw_connection(sb):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.path.join(sb.xdg["XDG_RUNTIME_DIR"], SOCKET))
    return s


def startup_id(sb, window):
    out = sb.xprop(window, "_NET_STARTUP_ID")
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


def bad_peers_do_not_delay_a_launch(sb):
    """Thirty idle connections and one that trickles a byte every few seconds sit on the
    single-instance socket: a real second launch is still answered at once and its link
    opens; the bad peers are let go without an answer."""
    client, window, agent = start_client(sb)
    idle = [raw_connection(sb) for _ in range(30)]
    trickler = raw_connection(sb)
    trickler.sendall(b"C")
    rc, took, c = second_launch(sb, "corvala://p/start#past-the-idle")
    # A launch takes over only once the primary has ended: say how the primary fared too.
    expect(rc == 0, "the launch hands over: %r %s; the primary %s: %s" % (
        rc, c.stderr(), "runs" if client.running() else "ended with %r" % client.proc.returncode,
        client.stderr()[-1500:]))
    expect(took < 2.5, "answered while the bad peers wait (the listener gives each 5 s): "
                       "%.2f s" % took)
    wait_hashes(sb, agent, 1, 10, "the launch's link")
    trickler.sendall(b"V")
    trickler.settimeout(15)
    expect(trickler.recv(1) == b"", "the trickler is let go without an answer")
    for s in idle + [trickler]:
        s.close()
    rc, _, _ = second_launch(sb)
    expect(rc == 0 and client.running(), "serving goes on")


def primary_that_cannot_answer(sb):
    """A primary that is stopped takes connections (the kernel queues them) but cannot answer:
    every later launch gives up within its deadline, says so on stderr and exits 1 (no abort,
    no core), and what it handed over is not acted on later. Once the primary runs again,
    launches hand over as before."""
    client, window, agent = start_client(sb)
    os.kill(client.pid, signal.SIGSTOP)
    try:
        for name in ("stopped-1", "stopped-2"):
            rc, took, c = second_launch(sb, "corvala://p/start#gave-up", timeout=40,
                                        name=name)
            expect(rc == 1, "%s: exit status 1, got %r; stderr %s" % (name, rc, c.stderr()))
            expect(took < 20, "%s: gave up at its deadline: %.1f s" % (name, took))
            lines = c.stderr_lines("corvala: ")
            expect(len(lines) == 1 and "already running but did not take this launch" in
                   lines[0], "%s: one clear line: %r" % (name, c.stderr()))
    finally:
        os.kill(client.pid, signal.SIGCONT)
    rc, _, c = second_launch(sb, "corvala://p/start#after")
    expect(rc == 0, "after SIGCONT the launch hands over: %r %s" % (rc, c.stderr()))
    wait_hashes(sb, agent, 1, 10, "the link of the launch after SIGCONT")
    time.sleep(1)
    expect(hashes(sb, agent) == ["#after"], "the launches that gave up left nothing behind: "
                                            "%r" % hashes(sb, agent))


def read_only_runtime_dir(sb):
    """With $XDG_RUNTIME_DIR read-only the client starts all the same, its lock and socket
    in the private /tmp folder (mode 0700), and a second launch hands over there."""
    sb.start()
    rundir = sb.xdg["XDG_RUNTIME_DIR"]
    private = "/tmp/corvala-%d" % os.getuid()
    own = own_private_folder(sb)  # this group's own, whatever else runs here
    run(["mount", "--bind", rundir, rundir])
    run(["mount", "-o", "remount,bind,ro", rundir])
    try:
        mark = sb.origin.agent_mark()
        client = sb.launch(name="read-only-run")
        window = client.wait_window(40)
        agent = sb.start_page(client, 40, since_agent=mark)
        expect(client.running(), "the client runs")
        expect(sorted(os.listdir(own)) == ["app.corvala.desktop.lock", SOCKET],
               "lock and socket in the private folder: %r" % os.listdir(own))
        expect(os.stat(private).st_mode & 0o777 == 0o700, "the folder is 0700")
        expect(not os.listdir(rundir), "nothing in the read-only folder: %r" %
               os.listdir(rundir))
        rc, _, c = second_launch(sb, "corvala://p/start#via-tmp")
        expect(rc == 0, "the second launch hands over: %r %s" % (rc, c.stderr()))
        wait_hashes(sb, agent, 1, 10, "the link handed over through the private folder")
        expect("abort" not in client.stderr().lower(), client.stderr())
    finally:
        sb.end_clients()
        run(["umount", private], check=False)
        run(["umount", rundir], check=False)


def own_private_folder(sb):
    """Binds a folder of this scenario's own over /tmp/corvala-<uid> (in this group's mount
    namespace); returns it."""
    private = "/tmp/corvala-%d" % os.getuid()
    os.makedirs(private, mode=0o700, exist_ok=True)
    os.chmod(private, 0o700)
    own = os.path.join(sb.work, "private-tmp-%d" % sb.home_serial)
    os.makedirs(own, mode=0o700)
    run(["mount", "--bind", own, private])
    return own


def runtime_dir_states(sb):
    """Both launches of a session agree on the single-instance folder whatever state
    $XDG_RUNTIME_DIR is in: missing (made, mode 0700, and used by both), created only after the
    first launch (the first runs in the private folder, the second hands over there), unset
    (both in the private folder). One window each time, the second launch's link reaches it."""
    sb.start()
    private = "/tmp/corvala-%d" % os.getuid()
    cases = ["missing", "created later", "unset"]
    for i, case in enumerate(cases):
        sb.end_clients()
        sb.new_home()
        own = own_private_folder(sb)
        ro_parent = os.path.join(sb.home, "ro-parent")
        try:
            env = sb.env()
            if case == "missing":
                env["XDG_RUNTIME_DIR"] = os.path.join(sb.home, "run-missing", "user")
            elif case == "created later":
                os.makedirs(ro_parent)
                run(["mount", "--bind", ro_parent, ro_parent])
                run(["mount", "-o", "remount,bind,ro", ro_parent])
                env["XDG_RUNTIME_DIR"] = os.path.join(ro_parent, "run")
            else:
                env.pop("XDG_RUNTIME_DIR")
            mark = sb.origin.agent_mark()
            first = sb.launch(env=env, name="first-%d" % i)
            window = first.wait_window(40)
            agent = sb.start_page(first, 40, since_agent=mark)
            if case == "created later":
                expect(not os.path.exists(env["XDG_RUNTIME_DIR"]), "not made in a read-only "
                       "parent")
                run(["mount", "-o", "remount,bind,rw", ro_parent])
                os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)  # as the session manager would
            rc, took, c = second_launch(sb, "corvala://p/start#%s" % case.replace(" ", "-"),
                                        env=env, name="second-%d" % i)
            expect(rc == 0, "%s: the second launch hands over: %r %s" % (case, rc, c.stderr()))
            wait_hashes(sb, agent, 1, 10, "%s: the second launch's link" % case)
            expect(first.running() and first.windows() == [window],
                   "%s: one primary, one window" % case)
            time.sleep(1)  # the first frame of the page, for the screenshot
            sb.screenshot("runtime_dir_%s" % case.replace(" ", "_"))
            if case == "missing":
                rundir = env["XDG_RUNTIME_DIR"]
                expect(os.stat(rundir).st_mode & 0o777 == 0o700, "made with mode 0700")
                expect(SOCKET in os.listdir(rundir), "the socket in the made folder: %r" %
                       os.listdir(rundir))
                expect(os.listdir(own) == [], "nothing in the private folder: %r" %
                       os.listdir(own))
            else:
                expect(SOCKET in os.listdir(own), "%s: the primary in the private folder: %r" %
                       (case, os.listdir(own)))
        finally:
            sb.end_clients()
            run(["umount", private], check=False)
            if case == "created later":
                run(["umount", ro_parent], check=False)


def ten_thousand_links_in_one_open(sb):
    """One org.freedesktop.Application.Open with 10,000 valid links navigates once, to the
    last, and the page's calls are answered right after."""
    client, window, agent = start_client(sb)
    links = ["corvala://p/start#%d" % i for i in range(10000)]
    took = application_call(sb, "Open", links)
    expect(took < 5, "Open answered: %.2f s" % took)
    began = time.monotonic()
    res = sb.origin.invoke(agent, "plugin:app|version", {}, timeout=30)
    expect(res["ok"], "a page call right after: %r" % res)
    expect(time.monotonic() - began < 5, "answered in %.2f s" % (time.monotonic() - began))
    wait_hashes(sb, agent, 1, 15, "the navigation to the last link")
    time.sleep(1)
    expect(hashes(sb, agent) == ["#9999"], "one navigation, to the last link: %r" %
           hashes(sb, agent)[:10])


def launch_tokens_present_the_window(sb):
    """A second launch's DESKTOP_STARTUP_ID reaches the primary, whose window is presented
    with it (_NET_STARTUP_ID); the desktop-startup-id of Open and Activate does the same, and
    Activate brings a hidden window back. A launch without one still hands over."""
    client, window, agent = start_client(sb)
    env = sb.env()
    env["DESKTOP_STARTUP_ID"] = "e2e-launch-42"
    rc, _, c = second_launch(sb, "corvala://p/start#token", env=env, name="with-token")
    expect(rc == 0, "hands over: %r %s" % (rc, c.stderr()))
    wait_for(lambda: startup_id(sb, window) == "e2e-launch-42", 10,
             lambda: "_NET_STARTUP_ID from the launch: %r" % startup_id(sb, window))
    rc, _, _ = second_launch(sb, "corvala://p/start#no-token")
    expect(rc == 0, "a launch without a token: %r" % rc)
    wait_hashes(sb, agent, 2, 10, "both links")
    application_call(sb, "Open", ["corvala://p/start#opened"],
                     {"desktop-startup-id": "e2e-open-7"})
    wait_for(lambda: startup_id(sb, window) == "e2e-open-7", 10,
             lambda: "_NET_STARTUP_ID from Open: %r" % startup_id(sb, window))
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")
    application_call(sb, "Activate", platform={"desktop-startup-id": "e2e-activate-9"})
    wait_for(lambda: window in client.windows(), 10, "Activate shows the window again")
    wait_for(lambda: startup_id(sb, window) == "e2e-activate-9", 10,
             lambda: "_NET_STARTUP_ID from Activate: %r" % startup_id(sb, window))
    wait_for(lambda: sb.active_window() == window, 10, "the window focused")


LAUNCH_FAULTS = [bad_peers_do_not_delay_a_launch, primary_that_cannot_answer,
                 read_only_runtime_dir, runtime_dir_states, ten_thousand_links_in_one_open,
                 launch_tokens_present_the_window]

SCENARIOS = [second_launch_without_link, deep_link_second_launch, two_links_the_last_one,
             not_links, space_link_at_start_and_announced, bad_announcements,
             minimised_window_comes_back, twenty_at_once, burst_of_hand_overs, killed_primary,
             autostart_flag] + LAUNCH_FAULTS
