"""The client on a Wayland session: Debian's weston with its headless back end (pixman)
instead of Xvfb, the client with WAYLAND_DISPLAY only (no DISPLAY), and a fake XDG desktop
portal on the private session bus for the recording hotkey.

Headless weston has no seat: no keyboard or pointer reaches any client, so the menu bar
cannot be driven by keys here (the X11 groups do that). What the Wayland session adds is
checked instead: the toplevel's app id (WAYLAND_DEBUG), a screenshot through weston's
screenshooter (weston --debug), the hotkey through the portal, and the window-state rules
where clients cannot place windows."""

import json
import os
import shutil
import subprocess
import time

from harness.sandbox import Failure, Skip, run, wait_for
from scenarios.common import expect, state_record

BASE_PEERS = ("notifications", "screensaver", "launcher", "login1")
SOCKET = "wayland-e2e"


def start_weston(sb, size=(1920, 1080)):
    """weston, headless, once per group (again for another output size); its socket in a
    runtime folder of its own."""
    running = getattr(sb, "weston", None) is not None and sb.weston.poll() is None
    if running and getattr(sb, "weston_size", None) == size:
        return
    if running:
        sb.end_clients()
        os.killpg(sb.weston.pid, 15)
        sb.weston.wait(10)
        sb.procs.remove(sb.weston)
    if not shutil.which("weston"):
        raise Skip("weston is not installed (see packages/test.txt)")
    runtime = os.path.join(sb.work, "weston-run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    sb.weston_runtime = runtime
    env = {"PATH": "/usr/bin:/bin", "HOME": sb.home, "XDG_RUNTIME_DIR": runtime}
    sb.weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + SOCKET,
         "--idle-time=0", "--debug", "--width=%d" % size[0], "--height=%d" % size[1]], env=env,
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(sb.artifacts, "weston.log"), "ab"), start_new_session=True)
    sb.procs.append(sb.weston)
    sb.weston_size = size
    wait_for(lambda: os.path.exists(os.path.join(runtime, SOCKET)), 20,
             "weston's socket; weston.log:\n" + read(os.path.join(sb.artifacts, "weston.log")))


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-2000:]
    except OSError:
        return ""


def start_wayland(sb, peers=BASE_PEERS + ("portal",), size=(1920, 1080)):
    """weston, the buses with `peers`, the origin."""
    start_weston(sb, size)
    sb.start_buses(peers)
    sb.origin.start()
    sb.check_tls()


def wayland_env(sb, **extra):
    env = sb.env(display=False)
    env["WAYLAND_DISPLAY"] = os.path.join(sb.weston_runtime, SOCKET)
    env.update(extra)
    return env


def launch(sb, *args, **extra):
    """A client on weston; waits for the hand-over to /start. Returns (client, agent)."""
    mark = sb.origin.agent_mark()
    client = sb.launch(*args, env=wayland_env(sb, **extra))
    agent = sb.start_page(client, 40, since_agent=mark)
    return client, agent


def screenshot(sb, name):
    """A picture of weston's output through its screenshooter (needs weston --debug)."""
    shots = os.path.join(sb.work, "shots")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": sb.weston_runtime,
           "WAYLAND_DISPLAY": SOCKET}
    res = subprocess.run(["weston-screenshooter"], env=env, cwd=shots, capture_output=True,
                         text=True, timeout=30)
    made = sorted(os.listdir(shots))
    if not made:
        raise Failure("weston-screenshooter made no picture: %s %s" % (res.stdout, res.stderr))
    path = os.path.join(sb.artifacts, name + ".png")
    shutil.move(os.path.join(shots, made[-1]), path)
    return path


def distinct_colours(path):
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True,
                         text=True, timeout=30, check=True).stdout.strip()
    return int(out or 0)


def end(client):
    """Ends the client the normal way (SIGTERM), as the session's end does."""
    os.killpg(client.pid, 15)
    return client.wait_exit(20, "the client to end on SIGTERM")


# ---- scenarios ----------------------------------------------------------------------------------

def starts_with_the_application_id(sb):
    """The loading page hands over to /start; the toplevel's app id is the application
    identifier; the recording hotkey comes from the portal, so no hotkey line; a screenshot
    shows the window (title bar, menu bar and page drawn, not a blank output)."""
    start_wayland(sb)
    client, agent = launch(sb, WAYLAND_DEBUG="client")
    expect(agent.info["path"] == "/start", "a normal start: %r" % agent.info)
    expect(agent.info.get("api"), "the page API on the start page: %r" % agent.info)
    wait_for(lambda: "set_app_id" in client.stderr(), 10, "the toplevel's app id")
    ids = sorted({l.split("set_app_id(", 1)[1].split(")", 1)[0]
                  for l in client.stderr_lines() if "xdg_toplevel" in l and "set_app_id(" in l})
    expect(ids == ['"app.corvala.desktop"'], "xdg_toplevel.set_app_id: %r" % ids)
    expect("DISPLAY" not in wayland_env(sb), "the client has no X11 display")
    time.sleep(1.0)
    expect(not client.stderr_lines("record hotkey unavailable"),
           "the hotkey through the portal: %s" % "\n".join(client.stderr_lines("record")))
    path = screenshot(sb, "wayland-start")
    colours = distinct_colours(path)
    expect(colours > 50, "the screenshot shows more than a blank output (%d colours)" % colours)
    expect(end(client) == 0, "exit status 0 on SIGTERM")


def portal_hotkey(sb):
    """Through a portal that binds what BindShortcuts names and one that binds only what
    CreateSession's options name (as Debian 12's KDE back end): the application id registered
    first, a session created and `record` bound with the tokens, description and
    CTRL+SHIFT+r, in both calls; each Activated is one "record-toggle" (Deactivated ignored),
    an Activated sent by anyone but the portal none; the session is closed at exit."""
    for mode in ("portal", "portal-kde5"):
        sb.reset()
        portal_hotkey_with(sb, mode)


def portal_hotkey_with(sb, mode):
    mark = sb.bus_log.mark()
    start_wayland(sb, BASE_PEERS + (mode,))
    client, agent = launch(sb)
    expect(agent.info["listen"] == "ok", "%s: the page listens for record-toggle" % mode)
    bound = sb.bus_log.wait(20, "BindShortcuts at the portal", since=mark, peer="portal",
                            call="BindShortcuts")[0]
    since = sb.bus_log.records()[mark:]
    calls = [r["call"] for r in since if r.get("peer") == "portal" and "call" in r]
    expect(calls[:3] == ["Register", "CreateSession", "BindShortcuts"],
           "%s: registry first, then the session, then the binding: %r" % (mode, calls))
    reg = sb.bus_log.find(peer="portal", call="Register")[-1]
    expect(reg["app_id"] == "app.corvala.desktop", "the host registry gets the id: %r" % reg)
    created = sb.bus_log.find(peer="portal", call="CreateSession")[-1]
    expect(created["options"].get("handle_token") and
           created["options"].get("session_handle_token"),
           "CreateSession with both tokens: %r" % created)
    record = [["record", {"description": "Start or stop recording",
                          "preferred_trigger": "CTRL+SHIFT+r"}]]
    expect(created["options"].get("shortcuts") == record,
           "%s: CreateSession names the shortcut: %r" % (mode, created["options"]))
    expect(bound["session"] == created["session"], "bound in the session it made")
    expect(bound["shortcuts"] == record, "one shortcut: %r" % bound["shortcuts"])
    expect(bound["options"].get("handle_token"), "BindShortcuts with a handle token")
    time.sleep(0.5)
    expect(not client.stderr_lines("record hotkey unavailable"),
           "%s: %s" % (mode, client.stderr()[-1500:]))

    env = dict(sb.env(display=False))
    for n in (1, 2, 3):
        res = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                   "--object-path", "/org/freedesktop/portal/desktop", "--method",
                   "org.corvala.e2e.PortalControl.Activate", "record"], env=env)
        expect("uint32 1" in res.stdout, "%s: one session had `record`: %s" %
               (mode, res.stdout))
        sb.origin.wait_events(agent, n, 10, "record-toggle after activation %d" % n)
    # The same signal from another peer than the portal.
    run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/portal/desktop",
         "--signal", "org.freedesktop.portal.GlobalShortcuts.Activated",
         created["session"], "record", "0", "{}"], env=env)
    time.sleep(1.5)
    events = sb.origin.events(agent)
    expect(len(events) == 3, "three activations, three events: %r" % events)
    expect(all(e.get("event") == "record-toggle" and e.get("payload") is None for e in events),
           "record-toggle with payload null: %r" % events)
    mark = sb.bus_log.mark()
    expect(end(client) == 0, "exit status 0")
    sb.bus_log.wait(10, "the session closed at exit", since=mark, peer="portal",
                    call="Session.Close", session=created["session"])


def activate_record(sb):
    res = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
               "--object-path", "/org/freedesktop/portal/desktop", "--method",
               "org.corvala.e2e.PortalControl.Activate", "record"], env=sb.env(display=False))
    return res.stdout


def portal_comes_back(sb):
    """The portal restarts after the binding: once its name has an owner again the client
    registers, opens a session and binds the hotkey anew, and the hotkey works; one that
    comes back refusing the binding costs one line and nothing else."""
    start_wayland(sb)
    mark = sb.bus_log.mark()
    client, agent = launch(sb)
    sb.bus_log.wait(20, "the first binding", since=mark, peer="portal", call="BindShortcuts")
    expect("uint32 1" in activate_record(sb), "bound at the first portal")
    sb.origin.wait_events(agent, 1, 10, "record-toggle from the first portal")
    mark = sb.bus_log.mark()
    began = time.monotonic()
    sb.start_buses(BASE_PEERS + ("portal",))  # the portal's process ends and starts again
    bound = sb.bus_log.wait(20, "a binding at the new portal", since=mark, peer="portal",
                            call="BindShortcuts")[0]
    took = time.monotonic() - began
    for call in ("Register", "CreateSession"):
        first = sb.bus_log.wait(1, "%s at the new portal" % call, since=mark, peer="portal",
                                call=call)[0]
        expect(first["t"] <= bound["t"], "%s before the binding" % call)
    expect("uint32 1" in activate_record(sb), "the new portal has the binding")
    sb.origin.wait_events(agent, 2, 10, "record-toggle from the new portal")
    with open(os.path.join(sb.artifacts, "portal_comes_back.txt"), "w") as f:
        f.write("bound again %.2f s after the portal's restart began\n" % took)
    mark = sb.bus_log.mark()
    sb.start_buses(BASE_PEERS + ("portal-refuse",))
    wait_for(lambda: client.stderr_lines("corvala: the desktop portal came back"), 20,
             "the line of a binding refused after the return")
    lines = client.stderr_lines("corvala: the desktop portal came back")
    expect(len(lines) == 1 and "cancelled by the user" in lines[0], "one line: %r" % lines)
    expect(client.running(), "the client runs on")
    expect(end(client) == 0, "exit status 0")


def portal_appears_late(sb):
    """A portal that starts after the client: with none at the start, and with one that had
    no GlobalShortcuts, the hotkey is bound once the name gets a new owner, and a press there
    reaches the page; a late portal that refuses costs one line and one attempt (no retries
    while it stays), and the next owner binds it."""
    start_wayland(sb, BASE_PEERS)
    client, agent = launch(sb)
    wait_for(lambda: client.stderr_lines("record hotkey unavailable: "), 15,
             "the hotkey line without a portal; stderr:\n%s" % client.stderr()[-1500:])
    mark = sb.bus_log.mark()
    began = time.monotonic()
    sb.start_buses(BASE_PEERS + ("portal",))
    sb.bus_log.wait(20, "a binding at the portal that appeared", since=mark, peer="portal",
                    call="BindShortcuts")
    took = time.monotonic() - began
    expect("uint32 1" in activate_record(sb), "the late portal has the binding")
    sb.origin.wait_events(agent, 1, 10, "record-toggle from the portal that appeared")
    wait_for(lambda: client.stderr_lines("corvala: the hotkey is bound at the desktop portal"),
             10, "the line of the late binding")
    lines = client.stderr_lines("record hotkey unavailable: ")
    expect(len(lines) == 1 and "no desktop portal on the session bus" in lines[0],
           "one line at the start: %r" % lines)
    with open(os.path.join(sb.artifacts, "portal_appears_late.txt"), "w") as f:
        f.write("bound %.2f s after the late portal's start began\n" % took)
    expect(end(client) == 0, "exit status 0")

    sb.reset()
    start_wayland(sb, BASE_PEERS + ("portal-bare",))
    client, agent = launch(sb)
    wait_for(lambda: client.stderr_lines("record hotkey unavailable: "), 15,
             "the hotkey line at a portal without GlobalShortcuts")
    mark = sb.bus_log.mark()
    sb.start_buses(BASE_PEERS + ("portal-refuse",))
    wait_for(lambda: client.stderr_lines("corvala: the desktop portal appeared"), 20,
             "the line of a binding refused by the late portal")
    time.sleep(3)
    since = sb.bus_log.records()[mark:]
    calls = [r["call"] for r in since if r.get("peer") == "portal" and "call" in r]
    expect(calls.count("Register") == 1 and calls.count("BindShortcuts") == 1,
           "one attempt at the refusing portal: %r" % calls)
    lines = client.stderr_lines("corvala: the desktop portal appeared")
    expect(len(lines) == 1 and "cancelled by the user" in lines[0], "one line: %r" % lines)
    expect(client.running(), "the client runs on")
    mark = sb.bus_log.mark()
    sb.start_buses(BASE_PEERS + ("portal",))
    sb.bus_log.wait(20, "a binding at the next portal", since=mark, peer="portal",
                    call="BindShortcuts")
    expect("uint32 1" in activate_record(sb), "the next portal has the binding")
    sb.origin.wait_events(agent, 1, 10, "record-toggle from the portal after the refusal")
    expect(end(client) == 0, "exit status 0")


def portal_unavailable(sb):
    """No portal, a portal without GlobalShortcuts, an old version, a refused binding: one
    "record hotkey unavailable: " line with the reason each, and a normal start."""
    cases = [
        ((), "no desktop portal on the session bus"),
        (("portal-bare",), "has no GlobalShortcuts interface"),
        (("portal-old",), "version 0"),
        (("portal-refuse",), "cancelled by the user (response 1)"),
    ]
    for peers, reason in cases:
        sb.reset()
        start_wayland(sb, BASE_PEERS + peers)
        client, agent = launch(sb)
        expect(agent.info["path"] == "/start", "%r: a normal start" % (peers,))
        wait_for(lambda: client.stderr_lines("record hotkey unavailable: "), 15,
                 "%r: the hotkey line; stderr:\n%s" % (peers, client.stderr()[-1500:]))
        time.sleep(0.5)
        lines = client.stderr_lines("record hotkey unavailable: ")
        expect(len(lines) == 1 and reason in lines[0], "%r: one line naming %r, got %r" %
               (peers, reason, lines))
        expect(client.running(), "%r: the client runs on" % (peers,))
        if "portal-refuse" in peers:
            sb.bus_log.wait(10, "the refused session closed", peer="portal",
                            call="Session.Close")
        end(client)


def window_state_without_positions(sb):
    """A file an X11 session wrote: the size and full screen come back, the position is not
    applied, and after a run on Wayland (maximised) the X11 position is still in the file."""
    start_wayland(sb)
    os.makedirs(os.path.dirname(sb.state_file), exist_ok=True)
    record = {"width": 1200, "height": 700, "x": 123, "y": 77, "prev_x": 100, "prev_y": 50,
              "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    with open(sb.state_file, "w") as f:
        json.dump({"main": record}, f)
    client, agent = launch(sb)
    size = sb.origin.invoke(agent, "plugin:window|inner_size")
    expect(size.get("ok") and size["value"] == {"width": 1200, "height": 700},
           "the saved inner size restored: %r" % size)
    res = sb.origin.invoke(agent, "plugin:window|maximize")
    expect(res.get("ok"), "maximise: %r" % res)
    wait_for(lambda: sb.origin.invoke(agent, "plugin:window|is_maximized").get("value"), 10,
             "the window maximised")
    expect(end(client) == 0, "exit status 0")
    _, saved = state_record(sb)
    main = saved["main"]
    expect(main["maximized"] is True, "maximised saved: %r" % main)
    expect((main["x"], main["y"], main["prev_x"], main["prev_y"]) == (123, 77, 100, 50),
           "the X11 position kept: %r" % main)
    expect((main["width"], main["height"]) == (1200, 700),
           "the size before maximising kept: %r" % main)


def fits_a_1600x900_output(sb):
    """On a 1600 x 900 output the first-run window leaves room for the title bar and a panel,
    which the toolkit cannot see on Wayland: the web view is 1440 wide and at most 900 less
    the menu bar and that room; a screenshot shows it (wayland-1600x900.png)."""
    try:
        start_wayland(sb, size=(1600, 900))
        client, agent = launch(sb)
        time.sleep(1.0)
        inner = tuple(sb.origin.value(agent, "return [window.innerWidth, window.innerHeight];"))
        screenshot(sb, "wayland-1600x900")
        expect(inner[0] == 1440 and 700 <= inner[1] <= 900 - 96 - 20,
               "the web view %r on a 1600 x 900 output" % (inner,))
        expect(end(client) == 0, "exit status 0")
    finally:
        sb.reset()
        start_weston(sb)


SCENARIOS = [starts_with_the_application_id, portal_hotkey, portal_comes_back,
             portal_appears_late, portal_unavailable, window_state_without_positions,
             fits_a_1600x900_output]
