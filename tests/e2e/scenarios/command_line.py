"""--help and --version answer before the single-instance decision; every other argument
list still goes to the running instance."""

import os
import re
import time

from harness.sandbox import wait_for
from scenarios.common import (expect, focus, screen_rgb, second_launch, start_client,
                              web_processes)

VERSION_LINE = re.compile(r"corvala_desktop (\d+\.\d+\.\d+)\n\Z")


def stdout_of(client):
    with open(client.stdout_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def answered(sb, option, env=None):
    """Runs the client with one option; returns (stdout, seconds) after checking that it
    exited 0 and wrote nothing to stderr."""
    rc, took, c = second_launch(sb, option, env=env, name=option.strip("-"))
    expect(rc == 0, "%s exits 0, got %r; stderr:\n%s" % (option, rc, c.stderr()))
    expect(c.stderr() == "", "%s writes nothing to stderr: %r" % (option, c.stderr()))
    return stdout_of(c), took


def help_and_version_without_display(sb):
    """No display, no session bus, no running instance: both print and exit 0 at once, and
    the single-instance lock and socket are never made."""
    env = sb.env(display=False, session_bus=False)
    runtime = sb.xdg["XDG_RUNTIME_DIR"]
    text, took = answered(sb, "--help", env)
    expect(text.startswith("Usage: corvala_desktop "), "usage text: %r" % text)
    for option in ("--autostart", "--help", "--version"):
        expect(option in text, "the usage names %s: %r" % (option, text))
    version, took2 = answered(sb, "--version", env)
    expect(VERSION_LINE.match(version), "one version line: %r" % version)
    expect(took < 5 and took2 < 5, "answered in %.2f / %.2f s" % (took, took2))
    expect(os.listdir(runtime) == [], "nothing in XDG_RUNTIME_DIR: %r" % os.listdir(runtime))


def version_while_running_reaches_no_one(sb):
    """With a primary whose window is minimised (hidden to the tray): --version prints the
    version the page API reports and leaves the window hidden; an unknown option is handed
    over as before and brings the window back."""
    client, window, agent = start_client(sb)
    res = sb.origin.invoke(agent, "plugin:app|version")
    expect(res["ok"], "plugin:app|version: %r" % res)
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")
    text, _ = answered(sb, "--version")
    expect(text == "corvala_desktop %s\n" % res["value"],
           "--version %r, the page API says %r" % (text, res["value"]))
    text, _ = answered(sb, "--help")
    expect(text.startswith("Usage: "), "usage text: %r" % text)
    time.sleep(2)
    expect(window not in client.windows(), "no hand-over: the window stays hidden")
    rc, _, c = second_launch(sb, "--no-such-option", name="unknown-option")
    expect(rc == 0, "an unknown option is handed over and exits 0, got %r: %s" % (
        rc, c.stderr()))
    expect(stdout_of(c) == "", "and prints nothing: %r" % stdout_of(c))
    wait_for(lambda: window in client.windows(), 10,
             lambda: "the hand-over brings the window back; _NET_WM_STATE %s" % (
                 sb.wm_state(window)))
    expect(client.running(), "the primary still runs")


def no_display_is_an_ordinary_error(sb):
    """A display that cannot be opened is how the machine is, not a crash: one line naming
    what was tried, status 1 (not an abort's 134), and the next start with a display is the
    running instance as usual."""
    cases = [  # name, variables set, what the line names
        ("unset", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
        ("no-x-server", {"DISPLAY": ":57"}, "DISPLAY=:57"),
        ("no-wayland-socket", {"WAYLAND_DISPLAY": "corvala-none"}, "WAYLAND_DISPLAY=corvala-none"),
    ]
    for name, variables, names in cases:
        env = sb.env(display=False)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(variables)
        rc, took, c = second_launch(sb, env=env, name=name)
        expect(rc == 1, "%s: exit status 1, got %r; stderr:\n%s" % (name, rc, c.stderr()))
        expect("corvala: cannot open display: %s\n" % names in c.stderr(),
               "%s: the line names %r: %r" % (name, names, c.stderr()))
        expect(took < 15, "%s: gave up in %.1f s" % (name, took))
    client, window, _ = start_client(sb)
    expect(client.running() and window, "a start with the display runs as usual")


def geometry(sb, window):
    return {k: int(v) for k, v in (line.split("=", 1) for line in
                                   sb.xdotool("getwindowgeometry", "--shell", window).split())
            if k in ("X", "Y", "WIDTH", "HEIGHT")}


def bottom_colours(sb, window, name):
    """How many colours the bottom quarter of the window shows (the page here is one)."""
    g = geometry(sb, window)
    w, _, data = screen_rgb(sb, name)
    colours = set()
    for y in range(g["Y"] + g["HEIGHT"] * 3 // 4, g["Y"] + g["HEIGHT"] - 4, 4):
        for x in range(g["X"] + 4, g["X"] + g["WIDTH"] - 4, 4):
            colours.add(data[(y * w + x) * 3:(y * w + x) * 3 + 3])
    return len(colours)


def context_menu_last_item(sb, window):
    """Right-click in the middle of the page, then the menu's last item (Up wraps to it)."""
    focus(sb, window)
    g = geometry(sb, window)
    sb.xdotool("mousemove", "--window", window, g["WIDTH"] // 2, g["HEIGHT"] // 2)
    sb.xdotool("click", "3")
    time.sleep(1)
    sb.key("Up")
    time.sleep(0.3)
    sb.key("Return")


def web_inspector_switch(sb):
    """CORVALA_INSPECTOR=1 turns the web inspector on: the client says so, and the last item
    of a page's context menu ("Inspect Element") opens it, in a web process of its own.
    Unset or any other value, it stays off: no line, no such item, no process."""
    sb.start()
    for value, on in (("1", True), (None, False), ("yes", False)):
        name = "inspector-%s" % value
        env = sb.env()
        if value is not None:
            env["CORVALA_INSPECTOR"] = value
        mark = sb.origin.agent_mark()
        client = sb.launch(env=env, name=name)
        window = client.wait_window(40)
        sb.start_page(client, 40, since_agent=mark)
        before = len(web_processes(client))
        context_menu_last_item(sb, window)
        if on:
            wait_for(lambda: len(web_processes(client)) > before, 15,
                     "%s: the inspector's web process (%d before)" % (name, before))
            # Docked below the page, its panels drawn (it takes seconds under Xvfb).
            wait_for(lambda: bottom_colours(sb, window, name) > 20, 40,
                     "%s: the inspector drawn in the window's bottom quarter" % name,
                     interval=1)
        else:
            time.sleep(3)
            expect(len(web_processes(client)) == before, "%s: web processes %d, then %d" % (
                name, before, len(web_processes(client))))
            colours = bottom_colours(sb, window, name)
            expect(colours < 5, "%s: %d colours in the bottom quarter" % (name, colours))
        expect(("corvala: the web inspector is on" in client.stderr()) == on,
               "%s: stderr %r" % (name, client.stderr()))
        sb.end_clients()


SCENARIOS = [help_and_version_without_display, version_while_running_reaches_no_one,
             no_display_is_an_ordinary_error, web_inspector_switch]
