"""Desktops without a tray host (X11, openbox): minimising hides the window only while a
StatusNotifierWatcher holds the tray item, and the window names itself and its icons as the
desktop entry does."""

import json
import os
import time

from harness.sandbox import run, wait_for
from scenarios.common import expect, start_client, xprop_root

NO_WATCHER = ("notifications", "screensaver", "launcher", "login1")
ALL_PEERS = ("watcher",) + NO_WATCHER
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "desktop", "app.corvala.desktop.desktop")


def client_list(sb):
    out = xprop_root(sb, "_NET_CLIENT_LIST")
    return {int(w, 16) for w in out.split("#", 1)[-1].replace(",", " ").split()
            if w.startswith("0x")} if "#" in out else set()


def minimise_stays(sb, client, window, what):
    """Minimised, and still listed (its taskbar button) after a while."""
    sb.xdotool("windowminimize", window)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in sb.wm_state(window), 10,
             "%s: the window minimised" % what)
    time.sleep(1.5)
    expect(window in client_list(sb), "%s: the minimised window stays in _NET_CLIENT_LIST"
           % what)
    expect(window in client.windows(visible=False), "%s: the window still exists" % what)


def restore(sb, window):
    sb.xdotool("windowactivate", "--sync", window, check=False)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in sb.wm_state(window), 10,
             "the window back from minimised")


def minimise_hides(sb, client, window, what):
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client_list(sb), 10,
             "%s: the minimised window hidden (out of _NET_CLIENT_LIST)" % what)


def registered(sb, since):
    return sb.bus_log.wait(20, "the item registered with the watcher", since=since,
                           call="RegisterStatusNotifierItem")


def minimise_follows_the_watcher(sb):
    """No watcher: minimise leaves the window in the taskbar. A watcher appears: the item
    registers and minimise hides the window; the watcher goes: minimise keeps it again."""
    client, window, agent = start_client(sb, peers=NO_WATCHER)
    expect(len(client.stderr_lines("tray unavailable: ")) == 1,
           "one tray line without a watcher:\n%s" % client.stderr())
    minimise_stays(sb, client, window, "no watcher")
    restore(sb, window)

    mark = sb.bus_log.mark()
    sb.start_buses(ALL_PEERS)  # a tray host starts
    registered(sb, mark)
    time.sleep(0.5)
    minimise_hides(sb, client, window, "with a watcher")

    # Back through the tray, then the host goes away.
    props = sb.bus_log.wait(20, "the watcher to read the item", since=mark,
                            pred=lambda r: "item_props" in r)[0]
    run(["gdbus", "call", "--session", "--dest", props["name"], "--object-path",
         props["path"], "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"],
        env=sb.env())
    wait_for(lambda: window in client_list(sb), 10, "Activate shows the window")
    sb.start_buses(NO_WATCHER)
    time.sleep(1.0)
    restore(sb, window)
    minimise_stays(sb, client, window, "the watcher gone")
    expect(client.running(), "the client runs on")


def window_class_and_icons(sb):
    """WM_CLASS is the application identifier twice, as the desktop entry's StartupWMClass
    says; _NET_WM_ICON holds every shipped size, 16 to 256."""
    client, window, agent = start_client(sb)
    wm_class = sb.xprop(window, "WM_CLASS")
    expect('"app.corvala.desktop", "app.corvala.desktop"' in wm_class, "WM_CLASS %r" % wm_class)
    with open(DESKTOP_ENTRY) as f:
        keys = dict(l.strip().split("=", 1) for l in f if "=" in l)
    expect(keys.get("StartupWMClass") == "app.corvala.desktop",
           "StartupWMClass %r" % keys.get("StartupWMClass"))
    raw = run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
              env=sb.xenv()).stdout
    values = [int(v) for v in raw.split("=", 1)[1].replace(",", " ").split()]
    sizes = []
    i = 0
    while i + 1 < len(values):
        w, h = values[i], values[i + 1]
        sizes.append((w, h))
        i += 2 + w * h
    expect(sizes == [(n, n) for n in (16, 24, 32, 48, 64, 128, 256)],
           "_NET_WM_ICON sizes %r" % sizes)


def minimum_size_fits_a_small_screen(sb):
    """On a 1000x600 screen the minimum size (1024x640 and the menu bar) gives way to the
    work area: the window's minimum with its frame fits the screen."""
    sb.start()
    sb.restart_display((1000, 600))
    client, window, agent = start_client(sb)
    hints = sb.xprop(window, "WM_NORMAL_HINTS")
    line = [l for l in hints.splitlines() if "minimum size" in l]
    expect(line, "a minimum size in WM_NORMAL_HINTS: %r" % hints)
    w, h = [int(v) for v in line[0].split(":", 1)[1].replace("by", " ").split()]
    left, right, top, bottom = sb.frame_extents(window)
    expect(w + left + right <= 1000 and h + top + bottom <= 600,
           "minimum %dx%d with frame %r fits 1000x600" % (w, h, (left, right, top, bottom)))
    expect(w >= 900 and h >= 500, "still the configured minimum where it fits: %dx%d" % (w, h))


def frame_on_screen(sb, window):
    """(x, y, width, height) of the window with its frame, from the client window's absolute
    position (xwininfo) and the frame extents."""
    out = run(["xwininfo", "-id", str(window)], env=sb.xenv()).stdout
    vals = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        vals[key] = value.strip()
    x, y = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
    w, h = int(vals["Width"]), int(vals["Height"])
    left, right, top, bottom = sb.frame_extents(window)
    return x - left, y - top, w + left + right, h + top + bottom


def first_run_fits_a_1600x900_screen(sb):
    """On a 1600x900 screen the first-run window (a web view of 1440 x 900 and the menu bar)
    gives way to the work area: the window with its frame is on the screen, title bar and
    bottom edge alike, 1440 wide, as tall as fits. A saved state taller than the screen comes
    back fitted the same way."""
    sb.start()
    sb.restart_display((1600, 900))
    for saved in (None, {"width": 1500, "height": 1200, "x": 10, "y": 10, "prev_x": 10,
                         "prev_y": 10, "maximized": False, "visible": True, "decorated": True,
                         "fullscreen": False}):
        sb.reset()
        if saved:
            os.makedirs(os.path.dirname(sb.state_file), exist_ok=True)
            with open(sb.state_file, "w") as f:
                json.dump({"main": saved}, f)
        client, window, agent = start_client(sb)
        time.sleep(1.0)  # the fit after the window manager's frame is known
        x, y, w, h = frame_on_screen(sb, window)
        what = "saved %r" % saved if saved else "first run"
        sb.screenshot("fits_1600x900" + ("_saved" if saved else ""))
        expect(x >= 0 and y >= 0 and x + w <= 1600 and y + h <= 900,
               "%s: frame %r inside 1600x900" % (what, (x, y, w, h)))
        inner = tuple(sb.origin.value(agent, "return [window.innerWidth, window.innerHeight];"))
        want_width = 1440 if not saved else 1500
        expect(inner[0] == want_width and 780 <= inner[1] < 900,
               "%s: the web view %r: the width asked for, the height that fits" % (what, inner))
        expect(y + h >= 900 - 30, "%s: no more than the frame's estimate left over: %r" %
               (what, (x, y, w, h)))


SCENARIOS = [minimise_follows_the_watcher, window_class_and_icons,
             minimum_size_fits_a_small_screen, first_run_fits_a_1600x900_screen]
