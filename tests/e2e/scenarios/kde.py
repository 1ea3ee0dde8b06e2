"""The client on a real KDE Plasma 5.27 session from Debian's packages: kwin_wayland's
virtual back end at 1600x900 (with its global shortcuts, kglobalaccel, and its screen
locker's org.freedesktop.ScreenSaver), kded5 (the StatusNotifierWatcher), plasmashell with
its default panel, powerdevil, and xdg-desktop-portal with the KDE back end chosen by
XDG_DESKTOP_PORTAL_DIR, all on the group's private session bus. Only login1 is the
harness's (no logind runs in the sandbox); UPower is Debian's upowerd on the private system
bus. kwin_wayland runs as a copy without the file capability Debian gives it (a process with
one fails with EPERM in the sandbox); screenshots come from kwin's ScreenShot2 interface, its
permission check switched off by kwin's own variable. Clicks and keys are real input through
kwin's fake-input protocol (tests/e2e/fake_input.c), which kwin grants to the helper because
its desktop entry lists the protocol in X-KDE-Wayland-Interfaces."""

import os
import re
import shutil
import subprocess
import time

from harness.sandbox import PY, run, wait_for
from scenarios.common import expect
from scenarios.desktop_session import (expect_fits, install_entry, link_reaches_window,
                                       log_tail, near, rgb, session_client_env, spawn,
                                       teal_boxes, text_contrast, wait_owner,
                                       wayland_session_env)

SANDBOX = {"screen": (1600, 900), "window_manager": False}
SOCKET = "wayland-kde"
LIBEXEC = "/usr/lib/x86_64-linux-gnu/libexec"


FAKE_INPUT_ENTRY = """[Desktop Entry]
Type=Application
Name=Corvala end-to-end input
Exec=%s
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
"""


def fake_input_helper():
    path = os.environ.get("CORVALA_E2E_FAKE_INPUT", "")
    expect(path and os.access(path, os.X_OK), "the fake-input helper is not built "
           "(CORVALA_E2E_FAKE_INPUT=%r; plasma-wayland-protocols missing?)" % path)
    return path


def press(sb, *args):
    """Real input through kwin's fake-input protocol: ("click", x, y) or ("keys", code...)."""
    run([fake_input_helper()] + [str(a) for a in args], env=start_kde(sb))


def session_env(sb):
    return wayland_session_env(sb, "kde", {"XDG_CURRENT_DESKTOP": "KDE",
                                           "XDG_SESSION_DESKTOP": "KDE",
                                           "DESKTOP_SESSION": "plasmawayland",
                                           "KDE_FULL_SESSION": "true",
                                           "KDE_SESSION_VERSION": "5"})


def start_kde(sb, scale=1):
    """The session, started by the group's first call: its output 1600x900 in logical pixels,
    `scale` device pixels to each."""
    if getattr(sb, "kde_env", None):
        return sb.kde_env
    for tool in ("/usr/bin/kwin_wayland", "kscreen-doctor", "plasmashell", "kded5", "xdg-open", "kde-open5",
                 "/usr/libexec/upowerd", "/usr/libexec/xdg-desktop-portal",
                 LIBEXEC + "/xdg-desktop-portal-kde", LIBEXEC + "/kactivitymanagerd",
                 LIBEXEC + "/org_kde_powerdevil"):
        expect(shutil.which(tool), "%s is not installed (see packages/test.txt)" % tool)
    sb.start_buses(("login1",))
    sb.origin.start()
    sb.check_tls()
    env = session_env(sb)
    # kwin grants its fake-input protocol to the programs whose entry asks for it.
    with open(os.path.join(install_entry(sb)[0], "applications",
                           "corvala-e2e-fake-input.desktop"), "w") as f:
        f.write(FAKE_INPUT_ENTRY % fake_input_helper())
    home = os.path.join(sb.work, "kde-home")
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_DATA_HOME": os.path.join(home, ".local/share")})
    for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        os.makedirs(env[k], exist_ok=True)
    kwin = os.path.join(sb.work, "kwin")
    if not os.path.isdir(kwin):
        os.makedirs(kwin)
        shutil.copy("/usr/bin/kwin_wayland", kwin)  # the copy has no file capability
    spawn(sb, "upowerd", ["/usr/libexec/upowerd"], env)
    wait_owner(sb, env, "org.freedesktop.UPower", "upowerd", bus="--system")
    kenv = dict(env, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
    spawn(sb, "kwin_wayland", [os.path.join(kwin, "kwin_wayland"), "--virtual", "--width",
                               str(1600 * scale), "--height", str(900 * scale), "--socket",
                               SOCKET], kenv)
    wait_for(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 30,
             lambda: "kwin's Wayland socket; kwin_wayland.log:\n" + log_tail(sb, "kwin_wayland"))
    env["WAYLAND_DISPLAY"] = SOCKET
    env["QT_QPA_PLATFORM"] = "wayland"
    wait_owner(sb, env, "org.kde.KWin", "kwin_wayland")
    if scale != 1:
        # The virtual back end ignores --scale; the output takes it as a user's setting would.
        run(["kscreen-doctor", "output.Virtual-0.scale.%g" % scale], env=env, timeout=30)
    spawn(sb, "kded5", ["kded5"], env)
    wait_owner(sb, env, "org.kde.StatusNotifierWatcher", "kded5")
    spawn(sb, "kactivitymanagerd", [LIBEXEC + "/kactivitymanagerd"], env)
    wait_owner(sb, env, "org.kde.ActivityManager", "kactivitymanagerd")
    spawn(sb, "plasmashell", ["plasmashell", "--no-respawn"], env)
    wait_owner(sb, env, "org.freedesktop.Notifications", "plasmashell", 60)
    spawn(sb, "powerdevil", [LIBEXEC + "/org_kde_powerdevil"], env)
    portals = os.path.join(sb.work, "portals")
    os.makedirs(portals, exist_ok=True)
    shutil.copy("/usr/share/xdg-desktop-portal/portals/kde.portal", portals)
    env["XDG_DESKTOP_PORTAL_DIR"] = portals
    spawn(sb, "xdg-desktop-portal-kde", [LIBEXEC + "/xdg-desktop-portal-kde"], env)
    wait_owner(sb, env, "org.freedesktop.impl.portal.desktop.kde", "xdg-desktop-portal-kde")
    spawn(sb, "xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal"], env)
    wait_owner(sb, env, "org.freedesktop.portal.Desktop", "xdg-desktop-portal")
    sb.kde_env = env
    return env


def client_env(sb):
    return session_client_env(sb, start_kde(sb), "QT_QPA_PLATFORM")


SHOT = r"""
import os, subprocess, sys
from gi.repository import Gio, GLib
path, native = sys.argv[1], sys.argv[2] == "native"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
r, w = os.pipe()
fds = Gio.UnixFDList.new_from_array([w])
options = {"native-resolution": GLib.Variant("b", native)}
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
    "CaptureScreen", GLib.Variant("(sa{sv}h)", ("Virtual-0", options, 0)), None,
    Gio.DBusCallFlags.NONE, 20000, fds, None)
os.close(w)
meta = reply.unpack()[0]
data = b""
while True:
    chunk = os.read(r, 1 << 20)
    if not chunk:
        break
    data += chunk
width, height, stride = meta["width"], meta["height"], meta["stride"]
rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-",
                "-alpha", "off", path], input=rows, check=True)
"""


def screenshot(sb, name, native=False):
    """A picture of the screen through kwin's ScreenShot2 (a pipe of raw pixels; the older
    interface writes a file but shows a notification for each): in logical pixels, or in the
    output's device pixels when `native`."""
    path = os.path.join(sb.artifacts, name + ".png")
    run([PY, "-c", SHOT, path, "native" if native else "logical"], env=start_kde(sb),
        timeout=60)
    return path


def launch(sb, *args):
    env = client_env(sb)
    mark = sb.origin.agent_mark()
    client = sb.launch(*args, env=env)
    agent = sb.start_page(client, 40, since_agent=mark)
    return client, agent


PANEL = (0, 855, 1600, 900)  # the default panel along the bottom edge


def session_comes_up(sb):
    """kwin, plasmashell with its default panel along the bottom, the portal."""
    start_kde(sb)
    wait_for(lambda: teal_boxes(screenshot(sb, "kde-session"), PANEL, least=1) == [] and
             has_panel(sb), 120, "plasmashell's panel along the bottom edge")


def has_panel(sb):
    """The panel's strip differs from the wallpaper: most of its pixels share one colour."""
    w, h, data = rgb(os.path.join(sb.artifacts, "kde-session.png"))
    x0, y0, x1, y1 = PANEL
    row = (y1 - 10) * w * 3
    pixels = [bytes(data[row + x * 3:row + x * 3 + 3]) for x in range(x0 + 400, x1 - 400)]
    return max(pixels.count(p) for p in set(pixels)) > len(pixels) // 2


def tray_icon_shows(sb):
    """The item shows in the panel's system tray with the client's icon, right of the task
    manager's button."""
    client, agent = launch(sb)
    icons = wait_for(lambda: teal_boxes(screenshot(sb, "kde-tray"), PANEL), 60,
                     "the client's icon in the panel")
    expect(any(b[0] > 1200 for b in icons), "the icon in the tray at the right end: %r"
           % icons)


PAGE = bytes((0x1D, 0x2A, 0x3A))  # the fake origin's page background


def page_shows(path):
    """Whether the page covers most of a row across the screen's lower half (below the
    dialog the portal opens in the middle when the client binds its shortcut)."""
    w, h, data = rgb(path)
    row = (3 * h // 4) * w * 3
    pixels = [bytes(data[row + x * 3:row + x * 3 + 3]) for x in range(w // 4, 3 * w // 4)]
    return pixels.count(PAGE) > len(pixels) // 2


def tray_click_restores(sb):
    """The window minimised leaves the screen; a real left click on the tray's icon brings
    it back (plasmashell hands the item an activation token first)."""
    client, agent = launch(sb)
    wait_for(lambda: page_shows(screenshot(sb, "kde-shown")), 10, "the page on the screen")
    res = sb.origin.invoke(agent, "plugin:window|minimize")
    expect(res["ok"], "minimize: %r" % res)
    wait_for(lambda: not page_shows(screenshot(sb, "kde-minimised")), 10,
             "the minimised window off the screen")
    icons = [b for b in teal_boxes(os.path.join(sb.artifacts, "kde-minimised.png"), PANEL)
             if b[0] > 1200]
    expect(len(icons) == 1, "the tray's icon: %r" % icons)
    x, y = (icons[0][0] + icons[0][2]) // 2, (icons[0][1] + icons[0][3]) // 2
    press(sb, "click", x, y)
    wait_for(lambda: page_shows(screenshot(sb, "kde-restored")), 10,
             "the click on the tray's icon at %d,%d brings the window back" % (x, y))


def hotkey_reaches_page(sb):
    """Ctrl+Shift+R pressed through kwin's fake input reaches the page through the portal's
    global shortcut."""
    client, agent = launch(sb)
    expect(agent.info["listen"] == "ok", "the page listens")
    time.sleep(1)
    expect(not client.stderr_lines("record hotkey unavailable"), client.stderr())
    press(sb, "keys", 29, 42, 19)  # KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_R
    sb.origin.wait_events(agent, 1, 10, "record-toggle after the key press")


def window_info(sb, x, y):
    """kwin's record of the window under X,Y: its queryWindowInfo waits for a click on a
    window and answers with that window's caption and frame geometry."""
    query = subprocess.Popen(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                              "--object-path", "/KWin", "--method",
                              "org.kde.KWin.queryWindowInfo"], env=start_kde(sb),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    press(sb, "click", x, y)
    out, err = query.communicate(timeout=15)
    expect(query.returncode == 0, "queryWindowInfo: %s %s" % (out, err))
    info = {}
    for key in ("x", "y", "width", "height"):
        m = re.search(r"'%s': <(?:double |int32 )?(-?[0-9.]+)>" % key, out)
        expect(m, "%s in %s" % (key, out))
        info[key] = int(float(m.group(1)))
    m = re.search(r"'caption': <'([^']*)'>", out)
    info["caption"] = m.group(1) if m else ""
    return info


def panel_top(path):
    """The first row of the panel along the bottom, in the middle of the screen's width: the
    rows above it differ from its colour (which varies a little: it is translucent)."""
    w, h, data = rgb(path)
    colour = lambda y: data[(y * w + w // 2) * 3:(y * w + w // 2) * 3 + 3]
    y = h - 5
    while y > h // 2 and near(colour(y - 1), colour(h - 5), 16):
        y -= 1
    return y


def window_fits(sb):
    """The first start on the 1600x900 screen: the window with its title bar fits above the
    panel; the menu bar's labels read at a contrast of at least 4.5:1."""
    client, agent = launch(sb)
    wait_for(lambda: page_shows(screenshot(sb, "kde-first-start")), 10, "the page shown")
    info = window_info(sb, 800, 3 * 900 // 4)
    expect(info["caption"] == "Corvala", "the window under the pointer: %r" % info)
    top = panel_top(os.path.join(sb.artifacts, "kde-first-start.png"))
    expect_fits((0, 0, 1600, top), (info["x"], info["y"], info["width"], info["height"]),
                "first start (panel from y %d)" % top)
    # The menu bar lies right above the web view, whose bottom is the frame's.
    web_top = info["y"] + info["height"] - sb.origin.value(agent, "return innerHeight;")
    ratio, background, ink = text_contrast(
        os.path.join(sb.artifacts, "kde-first-start.png"),
        (info["x"], web_top - 22, info["x"] + min(info["width"], 700), web_top - 3))
    expect(ratio >= 4.5, "the menu bar's labels (#%s on #%s) have a contrast of %.2f:1" % (
        ink, background, ratio))


def notification_with_icon(sb):
    """A notification from the page shows as plasmashell's popup with the client's icon."""
    client, agent = launch(sb)
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "Render done", "body": "video.mp4 is ready"}})
    expect(res["ok"], "notify: %r" % res)
    # The popup opens above the panel at the right end.
    wait_for(lambda: teal_boxes(screenshot(sb, "kde-notification"), (1100, 600, 1600, 850)),
             15, "plasmashell's popup with the client's icon above the panel")


def inhibition_held(sb):
    """prevent_sleep: powerdevil holds an inhibition; allow_sleep: it holds none."""
    client, agent = launch(sb)
    env = client_env(sb)

    def held():
        res = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.PowerManagement",
                   "--object-path", "/org/freedesktop/PowerManagement/Inhibit", "--method",
                   "org.freedesktop.PowerManagement.Inhibit.HasInhibit"], env=env)
        return "true" in res.stdout

    wait_owner(sb, env, "org.freedesktop.PowerManagement", "powerdevil")
    expect(not held(), "no inhibition before prevent_sleep")
    expect(sb.origin.invoke(agent, "prevent_sleep")["ok"], "prevent_sleep")
    wait_for(held, 10, lambda: "powerdevil to hold an inhibition; stderr:\n" +
             client.stderr()[-1500:])
    expect(sb.origin.invoke(agent, "allow_sleep")["ok"], "allow_sleep")
    wait_for(lambda: not held(), 10, "the inhibition released")


def link_through_entry(sb):
    """xdg-open (kde-open5 here) of a corvala: link finds the client through its desktop
    entry and hands the link to the running window."""
    client, agent = launch(sb)
    link_reaches_window(sb, client_env(sb))


SCENARIOS = [session_comes_up, tray_icon_shows, notification_with_icon, inhibition_held,
             link_through_entry, tray_click_restores, hotkey_reaches_page, window_fits]
