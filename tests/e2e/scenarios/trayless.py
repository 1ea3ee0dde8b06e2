"""Desktops without a tray host (X11, openbox): minimising hides the window only while a
StatusNotifierWatcher holds the tray item, and the window names itself and its icons as the
desktop entry does."""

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


SCENARIOS = [minimise_follows_the_watcher, window_class_and_icons,
             minimum_size_fits_a_small_screen]
