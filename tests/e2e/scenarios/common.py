"""Steps the scenario groups share."""

import os
import subprocess
import time

from harness.sandbox import Failure, run, wait_for

TEAL = (0x08, 0x91, 0xB2)        # loading page: logo tile, dots, retry button
TEAL_HOVER = (0x0E, 0x74, 0x90)  # retry button under the pointer

# Top-level menus in menu-bar order, and the selectable entries of those the scenarios use
# (separators are skipped by keyboard navigation, standard items are not).
MENUS = ["Corvala", "File", "Edit", "View", "Go", "Tools", "Modes", "Learn", "Language",
         "Community", "Account", "Help"]
MENU_ITEMS = {
    "Corvala": ["About Corvala", "What's New", "Check for Updates…", "Settings", "Minimize",
                "Exit"],
    "File": ["New Project", "Open Saves…", "Start / Stop Recording", "Record / Export Video",
             "Import Audio or MIDI…"],
    "Go": ["Home", "Studio", "My Saves", "Pricing", "How It Works", "Settings"],
    "Language": ["English", "Español", "Français", "Deutsch", "日本語", "繁體中文"],
    "Account": ["Profile & Dashboard", "Upgrade / Billing", "Affiliate Program", "Sign Out"],
}


def expect(cond, text):
    if not cond:
        raise Failure(text)


def start_client(sb, *args, peers=None, wait_start=True, name=None):
    """Starts the sandbox (idempotent) and a first client; waits for its window and, unless
    told otherwise, for the hand-over to /start. Returns (client, window, start_agent)."""
    if peers is None:
        sb.start()
    else:
        sb.start(peers=peers)
    mark = sb.origin.agent_mark()
    client = sb.launch(*args, name=name)
    window = client.wait_window(40)
    agent = sb.start_page(client, 40, since_agent=mark) if wait_start else None
    return client, window, agent


def focus(sb, window):
    """Gives the client window the keyboard focus (keys from xdotool go to it)."""
    sb.xdotool("windowactivate", "--sync", window, check=False)
    wait_for(lambda: sb.active_window() == window or sb.focused_window() == window, 10,
             "the client window %d to get the focus (active %d)" % (window,
                                                                    sb.active_window()))
    time.sleep(0.2)


def choose_menu(sb, window, menu, item):
    """Activates a menu-bar item with the keyboard: F10 opens the first menu, Right moves to
    the wanted one, Down walks its entries, Return activates."""
    focus(sb, window)
    top = MENUS.index(menu)
    index = MENU_ITEMS[menu].index(item)
    sb.key("F10")
    time.sleep(0.4)
    for _ in range(top):
        sb.key("Right")
        time.sleep(0.1)
    time.sleep(0.3)
    for _ in range(index + 1):
        sb.key("Down")
        time.sleep(0.1)
    time.sleep(0.2)
    sb.key("Return")


def screen_rgb(sb, name):
    """Screenshot as (width, height, raw RGB bytes); the PNG is kept as an artifact."""
    png = sb.screenshot(name)
    out = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=30, check=True).stdout
    w, h = sb.screen
    return w, h, out


def colour_bands(sb, name, colours, min_row=30):
    """Rows of the screen holding at least `min_row` pixels of the colours, grouped into
    bands: [(top, bottom, left, right)]."""
    w, h, data = screen_rgb(sb, name)
    wanted = {bytes(c) for c in colours}
    rows = []
    for y in range(h):
        row = data[y * w * 3:(y + 1) * w * 3]
        xs = [x for x in range(0, w) if row[x * 3:x * 3 + 3] in wanted] if any(
            bytes(c) in row for c in colours) else []
        if len(xs) >= min_row:
            rows.append((y, xs[0], xs[-1]))
    bands = []
    for y, x0, x1 in rows:
        if bands and y == bands[-1][1] + 1:
            t, _, l, r = bands[-1]
            bands[-1] = (t, y, min(l, x0), max(r, x1))
        else:
            bands.append((y, y, x0, x1))
    return bands


def luminance(rgb):
    """The relative luminance (WCAG) of an sRGB colour of 0-255 channels."""
    def channel(c):
        c = c / 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The contrast ratio (WCAG) of two colours, 1 to 21 whichever is the lighter."""
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def offline_button(sb, name):
    """The retry button's band when the offline panel shows: the logo tile is the first teal
    band, the button the one below it. None when only the logo (and dots) show."""
    bands = colour_bands(sb, name, [TEAL, TEAL_HOVER])
    big = [b for b in bands if b[1] - b[0] >= 20]
    return big[1] if len(big) >= 2 else None


def state_record(sb):
    import json
    with open(sb.state_file) as f:
        text = f.read()
    return text, json.loads(text)


def second_launch(sb, *args, timeout=20, env=None, name=None):
    """A second process: returns (exit status, seconds it took, client)."""
    c = sb.launch(*args, env=env, name=name)
    rc = c.wait_exit(timeout, "the second process to hand over and exit")
    return rc, time.monotonic() - c.started, c


def grab_key_helper():
    path = os.environ.get("CORVALA_E2E_GRAB_KEY", "")
    if not path or not os.access(path, os.X_OK):
        raise Failure("the grab_key helper is not built (CORVALA_E2E_GRAB_KEY=%r)" % path)
    return path


def xprop_root(sb, prop):
    return run(["xprop", "-root", prop], env=sb.xenv(), check=False).stdout


# ---- the client's process tree ---------------------------------------------------------

def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def descendants(pid):
    kids, out, todo = children_map(), [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(client):
    """The client's web processes: its descendants named WebKitWebProcess (the kernel keeps
    15 characters of a name: "WebKitWebProces")."""
    return [p for p in descendants(client.pid) if comm(p).startswith("WebKitWebProc")]
