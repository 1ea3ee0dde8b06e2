"""The client on a real GNOME Shell 43 session from Debian's packages: gnome-session
(--builtin, an empty session: only its session manager), gnome-shell --headless with one
1600x900 virtual monitor (Wayland), xdg-desktop-portal with the GNOME back end chosen by
XDG_DESKTOP_PORTAL_DIR, all on the group's private session bus. Only login1 is the
harness's (no logind runs in the sandbox). GNOME has no tray of its own and its portal no
global shortcuts. A one-line extension of the test's puts the shell into its unsafe mode (what
its looking glass does), so that the scenarios read its state through org.gnome.Shell.Eval and
take screenshots through org.gnome.Shell.Screenshot."""

import json
import os
import shutil
import time

from harness.sandbox import run, wait_for
from scenarios.common import expect
from scenarios.desktop_session import (expect_fits, link_reaches_window, log_tail,
                                       session_client_env, spawn, teal_boxes, text_contrast,
                                       wait_owner, wayland_session_env)

SANDBOX = {"screen": (1600, 900), "window_manager": False}
SOCKET = "wayland-gnome"
EXTENSION = "corvala-e2e@corvala.app"
EXTENSION_JS = """function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() {}
"""
SESSION = """[GNOME Session]
Name=Corvala end-to-end
RequiredComponents=
"""


def session_env(sb):
    return wayland_session_env(sb, "gnome", {"XDG_CURRENT_DESKTOP": "GNOME",
                                             "XDG_SESSION_DESKTOP": "gnome",
                                             "DESKTOP_SESSION": "gnome"})


def start_gnome(sb):
    if getattr(sb, "gnome_env", None):
        return sb.gnome_env
    for tool in ("gnome-shell", "gnome-session", "xdg-open", "/usr/libexec/xdg-desktop-portal",
                 "/usr/libexec/xdg-desktop-portal-gnome"):
        expect(shutil.which(tool), "%s is not installed (see packages/test.txt)" % tool)
    sb.start_buses(("login1",))
    sb.origin.start()
    sb.check_tls()
    env = session_env(sb)
    home = os.path.join(sb.work, "gnome-home")
    config = os.path.join(home, ".config")
    sessions = os.path.join(config, "gnome-session/sessions")
    os.makedirs(sessions, exist_ok=True)
    with open(os.path.join(sessions, "corvala-e2e.session"), "w") as f:
        f.write(SESSION)
    data = os.path.join(home, ".local/share")
    ext = os.path.join(data, "gnome-shell/extensions", EXTENSION)
    os.makedirs(ext)
    with open(os.path.join(ext, "extension.js"), "w") as f:
        f.write(EXTENSION_JS)
    with open(os.path.join(ext, "metadata.json"), "w") as f:
        json.dump({"uuid": EXTENSION, "name": "Corvala end-to-end", "description": "unsafe mode",
                   "shell-version": ["43"]}, f)
    keyfile = os.path.join(config, "glib-2.0/settings")
    os.makedirs(keyfile)
    with open(os.path.join(keyfile, "keyfile"), "w") as f:
        f.write("[org/gnome/shell]\nenabled-extensions=['%s']\n" % EXTENSION)
    env.update({"HOME": home, "XDG_CONFIG_HOME": config,
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_DATA_HOME": data,
                "GSETTINGS_BACKEND": "keyfile"})
    spawn(sb, "gnome-session", ["gnome-session", "--builtin", "--session=corvala-e2e"], env)
    wait_owner(sb, env, "org.gnome.SessionManager", "gnome-session")
    spawn(sb, "gnome-shell", ["gnome-shell", "--headless", "--virtual-monitor", "1600x900",
                              "--wayland", "--no-x11", "--wayland-display", SOCKET], env)
    wait_owner(sb, env, "org.gnome.Shell", "gnome-shell", 60)
    # The shell's notification service, which the bus would start on the first Notify.
    spawn(sb, "gnome-shell-notifications", ["gjs", "/usr/share/gnome-shell/"
                                            "org.gnome.Shell.Notifications"], env)
    wait_owner(sb, env, "org.freedesktop.Notifications", "gnome-shell-notifications")
    wait_for(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)), 30,
             lambda: "gnome-shell's Wayland socket; gnome-shell.log:\n" +
             log_tail(sb, "gnome-shell"))
    env["WAYLAND_DISPLAY"] = SOCKET
    portals = os.path.join(sb.work, "portals")
    os.makedirs(portals)
    shutil.copy("/usr/share/xdg-desktop-portal/portals/gnome.portal", portals)
    env["XDG_DESKTOP_PORTAL_DIR"] = portals
    spawn(sb, "xdg-desktop-portal-gnome", ["/usr/libexec/xdg-desktop-portal-gnome"], env)
    wait_owner(sb, env, "org.freedesktop.impl.portal.desktop.gnome", "xdg-desktop-portal-gnome")
    spawn(sb, "xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal"], env)
    wait_owner(sb, env, "org.freedesktop.portal.Desktop", "xdg-desktop-portal")
    sb.gnome_env = env
    # What a user does first: leave the overview the shell starts in, put away the notice of
    # the unsafe mode.
    shell_eval(sb, "Main.overview.hide(); Main.messageTray.getSources()"
               ".forEach(s => s.destroy())")
    wait_for(lambda: shell_eval(sb, "Main.overview.visible") is False, 10,
             "the overview to close")
    return env


def client_env(sb):
    return session_client_env(sb, start_gnome(sb), "GSETTINGS_BACKEND")


def shell_eval(sb, code):
    """Runs JavaScript in the shell; returns its JSON value."""
    res = run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
               "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", code],
              env=start_gnome(sb))
    out = res.stdout.strip()
    ok, _, value = out[1:-1].partition(", ")
    expect(ok == "true", "Eval %r: %s" % (code, out))
    text = value.strip()[1:-1].encode().decode("unicode_escape")
    return json.loads(text) if text else None


def screenshot(sb, name):
    path = os.path.join(sb.artifacts, name + ".png")
    run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
         "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
         "false", "false", path], env=start_gnome(sb))
    return path


WINDOWS = """JSON.stringify(global.get_window_actors().map(a => a.meta_window)
    .filter(w => w.get_pid() == %d).map(w => {
        const f = w.get_frame_rect();
        const a = w.get_work_area_current_monitor();
        return {title: w.get_title(), minimized: w.minimized, frame: [f.x, f.y, f.width, f.height],
                area: [a.x, a.y, a.width, a.height], focus: w.has_focus()};
    }))"""


def windows(sb, client):
    return json.loads(shell_eval(sb, WINDOWS % client.pid))


def launch(sb, *args):
    """A client in the session; waits for the hand-over and its window in the shell."""
    env = client_env(sb)
    mark = sb.origin.agent_mark()
    client = sb.launch(*args, env=env)
    agent = sb.start_page(client, 40, since_agent=mark)
    wait_for(lambda: windows(sb, client), 20, "the client's window in the shell")
    return client, agent


def window_of(sb, client):
    return windows(sb, client)[0]


def session_comes_up(sb):
    """The shell, its notification service and the portal come up on the virtual monitor."""
    start_gnome(sb)
    screenshot(sb, "gnome-session")
    expect(shell_eval(sb, "global.display.get_n_monitors()") == 1, "one monitor")
    size = shell_eval(sb, "global.display.get_monitor_geometry(0).width + 'x' + "
                      "global.display.get_monitor_geometry(0).height")
    expect(size == "1600x900", "the virtual monitor is 1600x900: %r" % size)


def client_starts(sb):
    """The window fits the work area below the top bar; the hotkey line says that the portal
    has no global shortcuts, and the tray line that there is no watcher."""
    client, agent = launch(sb)
    w = window_of(sb, client)
    screenshot(sb, "gnome-client")
    expect_fits(w["area"], w["frame"], "first start")
    lines = client.stderr_lines("record hotkey unavailable: ")
    expect(len(lines) == 1 and "no GlobalShortcuts interface" in lines[0],
           "one hotkey line naming the missing interface: %r" % lines)
    expect(len(client.stderr_lines("tray unavailable: ")) == 1, client.stderr())


def menu_bar_readable(sb):
    """The menu bar's labels under the shell's default theme: a contrast of at least 4.5:1."""
    client, agent = launch(sb)
    time.sleep(1)
    x, y, w, h = window_of(sb, client)["frame"]
    top = y + h - sb.origin.value(agent, "return innerHeight;")
    path = screenshot(sb, "gnome-menu-bar")
    ratio, background, ink = text_contrast(path, (x, top - 22, x + min(w, 700), top - 3))
    expect(ratio >= 4.5, "the menu bar's labels (#%s on #%s) have a contrast of %.2f:1" % (
        ink, background, ratio))


def minimised_stays_listed(sb):
    """No tray: a minimised window stays in the shell's window list (the client does not
    hide it), and the shell's activation brings it back."""
    client, agent = launch(sb)
    shell_eval(sb, "global.get_window_actors().map(a => a.meta_window)"
               ".filter(w => w.get_pid() == %d).forEach(w => w.minimize())" % client.pid)
    wait_for(lambda: window_of(sb, client)["minimized"], 10, "the window minimised")
    screenshot(sb, "gnome-minimised")
    time.sleep(1)
    expect(windows(sb, client), "the minimised window stays in the window list")
    # What a click on the window in the overview or the dash does.
    shell_eval(sb, "global.get_window_actors().map(a => a.meta_window)"
               ".filter(w => w.get_pid() == %d).forEach(w => Main.activateWindow(w))" % client.pid)
    wait_for(lambda: not window_of(sb, client)["minimized"] and window_of(sb, client)["focus"],
             10, lambda: "the shell brings the window back: %r" % windows(sb, client))
    screenshot(sb, "gnome-restored")


def link_through_entry(sb):
    """xdg-open of a corvala: link finds the client through its desktop entry and hands the
    link to the running window."""
    client, agent = launch(sb)
    link_reaches_window(sb, client_env(sb))
    expect(len(windows(sb, client)) == 1, "one window")


def notification_with_icon(sb):
    """A notification from the page shows as the shell's banner, under the client's name and
    with its icon."""
    client, agent = launch(sb)
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "Render done", "body": "video.mp4 is ready"}})
    expect(res["ok"], "notify: %r" % res)
    titles = "Main.messageTray.getSources().map(s => s.title)"
    wait_for(lambda: "Corvala" in shell_eval(sb, titles), 10,
             lambda: "the client's notification source in the shell: %r" % shell_eval(
                 sb, titles))
    time.sleep(0.5)
    box = shell_eval(sb, "(() => { const [x, y] = Main.messageTray._bannerBin"
                     ".get_transformed_position(); const [w, h] = Main.messageTray._bannerBin"
                     ".get_transformed_size(); return [x, y, x + w, y + h]; })()")
    icons = teal_boxes(screenshot(sb, "gnome-notification"), [int(v) for v in box])
    expect(icons, "the banner at %r shows the client's icon" % (box,))


def inhibition_held(sb):
    """prevent_sleep: the session manager counts an idle inhibitor; allow_sleep: none."""
    client, agent = launch(sb)
    env = client_env(sb)

    def held():
        res = run(["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager",
                   "--object-path", "/org/gnome/SessionManager", "--method",
                   "org.gnome.SessionManager.IsInhibited", "8"], env=env)
        return "true" in res.stdout

    expect(not held(), "no inhibition before prevent_sleep")
    expect(sb.origin.invoke(agent, "prevent_sleep")["ok"], "prevent_sleep")
    wait_for(held, 10, lambda: "the session manager to hold an idle inhibitor; stderr:\n" +
             client.stderr()[-1500:])
    expect(sb.origin.invoke(agent, "allow_sleep")["ok"], "allow_sleep")
    wait_for(lambda: not held(), 10, "the inhibition released")


SCENARIOS = [session_comes_up, client_starts, menu_bar_readable, minimised_stays_listed,
             link_through_entry, notification_with_icon, inhibition_held]
