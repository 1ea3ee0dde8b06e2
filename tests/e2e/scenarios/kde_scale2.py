"""The kde group's session with kwin's virtual output at scale 2 (3200x1800 device pixels,
1600x900 logical): the window state comes back at the same logical size, and the tray item
offers an icon name and pixmaps large enough for a sharp icon."""

import ast
import os
import signal
import subprocess
import time

from harness.sandbox import PY, run, wait_for
from scenarios.common import expect, state_record
from scenarios.desktop_session import teal_boxes
from scenarios.kde import SANDBOX, launch, screenshot, start_kde  # noqa: F401

SCALE = 2


def page_size(sb, agent):
    """The web view's size in CSS pixels, which at zoom 1 are the window's logical pixels."""
    return tuple(sb.origin.value(agent, "return [window.innerWidth, window.innerHeight];"))


def state_round_trip(sb):
    """First start: the asked-for 1440 wide web view, its height fitted above the panel; the
    session's end (SIGTERM) writes that size in logical pixels; the next start comes back at
    it."""
    start_kde(sb, SCALE)
    client, agent = launch(sb)
    time.sleep(1)  # the size the window took once shown on the scaled output
    first = page_size(sb, agent)
    expect(first[0] == 1440 and 400 <= first[1] <= 900 - 40,
           "first start: 1440 wide, fitted above the panel: %r" % (first,))
    client.proc.send_signal(signal.SIGTERM)
    rc = client.wait_exit(20, "the client to exit after SIGTERM")
    expect(rc == 0, "exit status after SIGTERM: %r" % rc)
    _, record = state_record(sb)
    saved = (record["main"]["width"], record["main"]["height"])
    expect(saved == first, "saved %r for a web view of %r logical pixels" % (saved, first))
    client, agent = launch(sb)
    time.sleep(1)
    again = page_size(sb, agent)
    expect(again == first, "second start at %r, saved %r" % (again, saved))


ITEM = r"""
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
def prop(dest, path, iface, name):
    reply = bus.call_sync(dest, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (iface, name)), None, Gio.DBusCallFlags.NONE,
                          5000, None)
    return reply.unpack()[0]
items = prop("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
if not items:
    sys.exit("no item registered")
for item in items:
    dest, _, path = item.partition("/")
    path = "/" + path if path else "/StatusNotifierItem"
    name = prop(dest, path, "org.kde.StatusNotifierItem", "IconName")
    sizes = [(w, h, len(data)) for w, h, data in
             prop(dest, path, "org.kde.StatusNotifierItem", "IconPixmap")]
    print(repr((item, name, sizes)))
"""


def tray_item_sharp(sb):
    """The item's IconName is set and its IconPixmap holds sizes of 44 px and more (the
    panel's 22 px icon at scale 2), each with its full ARGB data; the tray shows the icon."""
    start_kde(sb, SCALE)
    client, agent = launch(sb)
    env = start_kde(sb)

    def item():
        res = run([PY, "-c", ITEM], env=env, check=False, timeout=30)
        return res.stdout.strip() if res.returncode == 0 and res.stdout.strip() else None

    lines = wait_for(item, 60, "the client's item on the StatusNotifierWatcher").splitlines()
    expect(len(lines) == 1, "one item: %r" % lines)
    with open(os.path.join(sb.artifacts, "kde2-item.txt"), "w") as f:
        f.write(lines[0] + "\n")
    _, name, sizes = ast.literal_eval(lines[0])
    expect(name, "the item's IconName is set: %r" % (name,))
    expect(all(n == w * h * 4 for w, h, n in sizes), "ARGB data of w*h*4: %r" % sizes)
    expect(any(w >= 44 and h >= 44 for w, h, _ in sizes),
           "a pixmap of 44 px or more: %r" % [(w, h) for w, h, _ in sizes])
    # The panel along the bottom, in device pixels; the tray at its right end.
    panel = (2400, 1700, 3200, 1800)
    icons = wait_for(lambda: [b for b in teal_boxes(screenshot(sb, "kde2-tray", native=True), panel)
                              if b[0] > 2400], 60, "the client's icon in the tray")
    expect(len(icons) == 1 and icons[0][2] - icons[0][0] >= 30,
           "one icon of the device-pixel size at scale 2 in the tray: %r" % icons)
    x0, y0, x1, y1 = icons[0]
    subprocess.run(["convert", os.path.join(sb.artifacts, "kde2-tray.png"), "-crop",
                    "%dx%d+%d+%d" % (x1 - x0 + 40, y1 - y0 + 40, x0 - 20, y0 - 20), "+repage",
                    os.path.join(sb.artifacts, "kde2-tray-icon.png")], check=True, timeout=30)


SCENARIOS = [state_round_trip, tray_item_sharp]
