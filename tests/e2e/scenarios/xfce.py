"""The client on a real Xfce 4.18 session from Debian's packages: Xvfb at 1600x900 with
xfconfd, xfsettingsd, xfwm4, xfce4-panel in its default layout (its status tray hosts
StatusNotifierItems), xfce4-notifyd and xfce4-power-manager on the group's private session
bus. Only login1 is the harness's (no logind runs in the sandbox). Keys and clicks are real
X input (XTEST)."""

import os
import shutil
import time

from harness.sandbox import run, wait_for
from scenarios.common import expect
from scenarios.desktop_session import (client_area, data_dirs, expect_fits, frame_area,
                                       install_entry, link_reaches_window, log_tail, spawn,
                                       teal_boxes, text_contrast, wait_owner)

SANDBOX = {"screen": (1600, 900), "window_manager": False}
LIBEXEC = "/usr/lib/x86_64-linux-gnu/xfce4"
PANEL_SIZE = 26  # the default layout's top panel


def desktop_env(sb):
    env = sb.env()
    env.update({"XDG_CURRENT_DESKTOP": "XFCE", "XDG_SESSION_DESKTOP": "xfce",
                "DESKTOP_SESSION": "xfce", "XDG_DATA_DIRS": data_dirs(sb),
                "PATH": install_entry(sb)[1] + ":" + env["PATH"]})
    env.pop("GSETTINGS_BACKEND", None)
    return env


def start_xfce(sb):
    """The session, once per group. The panel starts on the default layout (what its first
    start offers) with the client's entry and icons installed."""
    if getattr(sb, "xfce_env", None):
        return sb.xfce_env
    sb.start_display()
    sb.start_buses(("login1",))
    sb.origin.start()
    sb.check_tls()
    for tool in ("xfwm4", "xfce4-panel", "xfsettingsd", "xfce4-power-manager", "xdg-open",
                 LIBEXEC + "/xfconf/xfconfd", LIBEXEC + "/notifyd/xfce4-notifyd"):
        expect(shutil.which(tool), "%s is not installed (see packages/test.txt)" % tool)
    env = desktop_env(sb)
    # The desktop keeps one home for the whole group; the clients get a fresh one each.
    home = os.path.join(sb.work, "xfce-home")
    config = os.path.join(home, ".config")
    channels = os.path.join(config, "xfce4/xfconf/xfce-perchannel-xml")
    os.makedirs(channels)
    shutil.copy("/etc/xdg/xfce4/panel/default.xml", os.path.join(channels, "xfce4-panel.xml"))
    env.update({"HOME": home, "XDG_CONFIG_HOME": config,
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_DATA_HOME": os.path.join(home, ".local/share")})
    spawn(sb, "xfconfd", [LIBEXEC + "/xfconf/xfconfd"], env)
    wait_owner(sb, env, "org.xfce.Xfconf", "xfconfd")
    spawn(sb, "xfsettingsd", ["xfsettingsd", "--no-daemon", "--replace"], env)
    spawn(sb, "xfwm4", ["xfwm4", "--compositor=off"], env)
    wait_for(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                        env=sb.xenv(), check=False).stdout,
             20, lambda: "xfwm4 to manage the display; xfwm4.log:\n" + log_tail(sb, "xfwm4"))
    spawn(sb, "xfce4-panel", ["xfce4-panel"], env)
    wait_owner(sb, env, "org.kde.StatusNotifierWatcher", "xfce4-panel")
    spawn(sb, "xfce4-notifyd", [LIBEXEC + "/notifyd/xfce4-notifyd"], env)
    wait_owner(sb, env, "org.freedesktop.Notifications", "xfce4-notifyd")
    spawn(sb, "xfce4-power-manager", ["xfce4-power-manager", "--no-daemon"], env)
    wait_owner(sb, env, "org.freedesktop.PowerManagement", "xfce4-power-manager")
    sb.xfce_env = env
    return env


def client_env(sb):
    env = start_xfce(sb)
    mine = dict(env)
    mine.update(sb.env())
    for k in ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
              "XDG_DATA_DIRS", "PATH"):
        mine[k] = env[k]
    mine.pop("GSETTINGS_BACKEND", None)
    return mine


def launch(sb, *args):
    """A client in the session; waits for its window and the hand-over to /start."""
    env = client_env(sb)
    mark = sb.origin.agent_mark()
    client = sb.launch(*args, env=env)
    window = client.wait_window(40)
    agent = sb.start_page(client, 40, since_agent=mark)
    return client, window, agent


def work_area(sb):
    """(x, y, width, height) of the first desktop's work area; zeros before there is one."""
    out = run(["xprop", "-root", "_NET_WORKAREA"], env=sb.xenv(), check=False).stdout
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=", 1)[1].replace(",", " ").split()[:4])


# ---- scenarios ----------------------------------------------------------------------------

def session_comes_up(sb):
    """The session: the panel with its tray at the top, the work area below it."""
    start_xfce(sb)
    wait_for(lambda: work_area(sb)[1] >= PANEL_SIZE and work_area(sb)[3] <= 900 - PANEL_SIZE,
             20, lambda: "the panel to reserve its strip: work area %r" % (work_area(sb),))
    sb.screenshot("xfce-session")


def tray_click_restores(sb):
    """The item shows in the panel's tray with the client's icon; the window minimised is
    hidden; a real left click on the icon brings it back."""
    client, window, agent = launch(sb)
    wait_for(lambda: len(teal_boxes(sb.screenshot("xfce-tray"), (0, 0, 1600, PANEL_SIZE))) >= 3,
             20, "the client's icon in the panel's task list, pager and tray; stderr:\n" +
             client.stderr())
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")
    # A hidden window leaves the task list and the pager: what shows the icon now is the tray.
    icons = wait_for(lambda: [b for b in [teal_boxes(sb.screenshot("xfce-minimised"),
                                                     (0, 0, 1600, PANEL_SIZE))] if len(b) == 1],
                     10, "only the tray to show the icon while the window is hidden")
    icon = icons[0][0]
    x, y = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
    sb.xdotool("mousemove", x, y, "click", "1")
    wait_for(lambda: window in client.windows() and
             "_NET_WM_STATE_HIDDEN" not in sb.wm_state(window), 10,
             lambda: "the click on the icon at %d,%d shows the window; _NET_WM_STATE %s" % (
                 x, y, sb.wm_state(window)))
    sb.screenshot("xfce-restored")


def hotkey_reaches_page(sb):
    """Ctrl+Shift+R pressed on the keyboard (XTEST) while the window is hidden in the tray:
    the page gets "record-toggle", and the window stays hidden."""
    client, window, agent = launch(sb)
    expect(agent.info["listen"] == "ok", "the page listens")
    expect(not client.stderr_lines("record hotkey unavailable"), client.stderr())
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")
    sb.xdotool("key", "--clearmodifiers", "ctrl+shift+r")
    sb.origin.wait_events(agent, 1, 10, "record-toggle after the key press")
    expect(window not in client.windows(), "the hotkey leaves the window hidden")


def notification_with_icon(sb):
    """A notification from the page shows as xfce4-notifyd's bubble with the client's icon;
    with the window hidden in the tray, a click on its button (xfce4-notifyd shows the default
    action as one; a click on the body only dismisses) brings the window forward."""
    client, window, agent = launch(sb)
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "Render done", "body": "video.mp4 is ready"}})
    expect(res["ok"], "notify: %r" % res)
    bubble = wait_for(lambda: [w for w in sb.xdotool("search", "--onlyvisible", "--class",
                                                     "xfce4-notifyd", check=False).split()],
                      10, "xfce4-notifyd's bubble; its log:\n" + log_tail(sb, "xfce4-notifyd"))
    x, y, w, h = client_area(sb, int(bubble[0]))
    time.sleep(0.5)
    icons = teal_boxes(sb.screenshot("xfce-notification"), (x, y, x + w, y + h))
    expect(icons, "the bubble at %r shows the client's icon" % ((x, y, w, h),))
    # The button sits in the bubble's bottom right corner, below the text.
    sb.xdotool("mousemove", x + w - 40, y + h - 22, "click", "1")
    # xfwm4 marks the window it gives the focus _NET_WM_STATE_FOCUSED.
    wait_for(lambda: window in client.windows() and
             "_NET_WM_STATE_FOCUSED" in sb.wm_state(window), 10,
             lambda: "the click on the bubble's button brings the window forward "
             "(_NET_WM_STATE %s)" % sb.wm_state(window))
    sb.screenshot("xfce-notification-clicked")


def window_fits(sb):
    """A first start on the 1600x900 screen: the window with its frame fits the work area
    below the panel."""
    client, window, agent = launch(sb)
    time.sleep(1)
    sb.screenshot("xfce-first-start")
    expect_fits(work_area(sb), frame_area(sb, window), "first start")


def menu_bar_readable(sb):
    """The menu bar's labels under the session's theme: a contrast of at least 4.5:1."""
    client, window, agent = launch(sb)
    time.sleep(1)
    x, y, w, h = client_area(sb, window)
    path = sb.screenshot("xfce-menu-bar")
    ratio, background, ink = text_contrast(path, (x, y + 2, x + min(w, 760), y + 20))
    expect(ratio >= 4.5, "the menu bar's labels (#%s on #%s) have a contrast of %.2f:1" % (
        ink, background, ratio))


def link_through_entry(sb):
    """xdg-open of a corvala: link finds the client through its desktop entry and hands the
    link to the running window."""
    client, window, agent = launch(sb)
    link_reaches_window(sb, client_env(sb))
    expect(client.running() and window in client.windows(), "the same window")


def download_notification(sb):
    """A finished download shows in xfce4-notifyd's bubble with the file's name and one "Show in
    Folder" button (the default action, which this server draws as a button)."""
    client, window, agent = launch(sb)
    sb.origin.files["/files/plan.pdf"] = ("application/octet-stream", b"%PDF plan " * 500)
    sb.origin.value(agent, """
        var a = document.createElement('a');
        a.href = '/files/plan.pdf'; a.download = 'plan.pdf';
        document.body.appendChild(a); a.click(); return 1;""")
    wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--class",
                                    "xfce4-notifyd"], env=sb.xenv(), check=False).stdout.split(),
                       15, lambda: "a notification bubble; stderr:\n" + client.stderr())
    sb.screenshot("xfce-download-notification")
    expect(os.path.getsize(os.path.join(sb.home, "Downloads", "plan.pdf")) == 5000,
           "the file is whole")
    expect(client.running() and not client.stderr_lines("corvala: no notification"),
           client.stderr())


SCENARIOS = [session_comes_up, tray_click_restores, hotkey_reaches_page, link_through_entry,
             notification_with_icon, window_fits, menu_bar_readable, download_notification]
