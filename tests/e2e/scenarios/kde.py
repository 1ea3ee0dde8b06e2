"""The client on a real KDE Plasma 5.27 session from Debian's packages: kwin_wayland's
virtual back end at 1600x900 (with its global shortcuts, kglobalaccel, and its screen
locker's org.freedesktop.ScreenSaver), kded5 (the StatusNotifierWatcher), plasmashell with
its default panel, powerdevil, and xdg-desktop-portal with the KDE back end chosen by
XDG_DESKTOP_PORTAL_DIR, all on the group's private session bus. Only login1 is the
harness's (no logind runs in the sandbox); UPower is Debian's upowerd on the private system
bus. kwin_wayland runs as a copy without the file capability Debian gives it (a process with
one fails with EPERM in the sandbox); screenshots come from kwin's ScreenShot2 interface, its
permission check switched off by kwin's own variable. Nothing presses keys or buttons here
yet: the tray is seen, not clicked, and the hotkey is not pressed."""

import os
import shutil

from harness.sandbox import PY, run, wait_for
from scenarios.common import expect
from scenarios.desktop_session import (data_dirs, install_entry, log_tail, open_link, rgb,
                                       spawn, teal_boxes, wait_owner)

SANDBOX = {"screen": (1600, 900), "window_manager": False}
SOCKET = "wayland-kde"
LIBEXEC = "/usr/lib/x86_64-linux-gnu/libexec"


def session_env(sb):
    env = sb.env(display=False)
    runtime = os.path.join(sb.work, "kde-run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE",
                "DESKTOP_SESSION": "plasmawayland", "XDG_SESSION_TYPE": "wayland",
                "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
                "XDG_DATA_DIRS": data_dirs(sb), "XDG_RUNTIME_DIR": runtime,
                "PATH": install_entry(sb)[1] + ":" + env["PATH"]})
    env.pop("GSETTINGS_BACKEND", None)
    return env


def start_kde(sb):
    if getattr(sb, "kde_env", None):
        return sb.kde_env
    for tool in ("/usr/bin/kwin_wayland", "plasmashell", "kded5", "xdg-open", "kde-open5",
                 "/usr/libexec/upowerd", "/usr/libexec/xdg-desktop-portal",
                 LIBEXEC + "/xdg-desktop-portal-kde", LIBEXEC + "/kactivitymanagerd",
                 LIBEXEC + "/org_kde_powerdevil"):
        expect(shutil.which(tool), "%s is not installed (see packages/test.txt)" % tool)
    sb.start_buses(("login1",))
    sb.origin.start()
    sb.check_tls()
    env = session_env(sb)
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
                               "1600", "--height", "900", "--socket", SOCKET], kenv)
    wait_for(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 30,
             lambda: "kwin's Wayland socket; kwin_wayland.log:\n" + log_tail(sb, "kwin_wayland"))
    env["WAYLAND_DISPLAY"] = SOCKET
    env["QT_QPA_PLATFORM"] = "wayland"
    wait_owner(sb, env, "org.kde.KWin", "kwin_wayland")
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
    env = dict(start_kde(sb))
    for k in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env[k] = sb.xdg[k]
    env.pop("QT_QPA_PLATFORM", None)
    return env


SHOT = r"""
import os, subprocess, sys
from gi.repository import Gio, GLib
path = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
r, w = os.pipe()
fds = Gio.UnixFDList.new_from_array([w])
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
    "CaptureScreen", GLib.Variant("(sa{sv}h)", ("Virtual-0", {}, 0)), None,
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


def screenshot(sb, name):
    """A picture of the screen through kwin's ScreenShot2 (a pipe of raw pixels; the older
    interface writes a file but shows a notification for each)."""
    path = os.path.join(sb.artifacts, name + ".png")
    run([PY, "-c", SHOT, path], env=start_kde(sb), timeout=60)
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
             has_panel(sb), 30, "plasmashell's panel along the bottom edge")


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
    icons = wait_for(lambda: teal_boxes(screenshot(sb, "kde-tray"), PANEL), 20,
                     "the client's icon in the panel")
    expect(any(b[0] > 1200 for b in icons), "the icon in the tray at the right end: %r"
           % icons)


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
    mark = sb.origin.agent_mark()
    res = open_link(client_env(sb), "corvala://p/studio")
    expect(res.returncode == 0, "xdg-open: %d %s %s" % (res.returncode, res.stdout,
                                                         res.stderr))
    page = sb.origin.wait_agent(20, "/studio from the link", since_agent=mark,
                                path="/studio", top=True)
    expect(page.info["href"] == "https://corvala.app/studio", "at %r" % page.info["href"])


SCENARIOS = [session_comes_up, tray_icon_shows, notification_with_icon, inhibition_held,
             link_through_entry]
