"""The desktop services against fake bus peers: tray, recording hotkey, taskbar progress,
sleep inhibition, notifications, the opener's scope; no session bus, a Turkish locale."""

import os
import shutil
import signal
import subprocess
import time

from harness.sandbox import Failure, run, wait_for
from scenarios.common import (choose_menu, expect, focus, grab_key_helper, start_client,
                              state_record)

ALL_PEERS = ("watcher", "notifications", "screensaver", "launcher", "login1")


def tray_item(sb, since=0):
    props = sb.bus_log.wait(20, "the watcher to read the tray item's properties",
                            since=since, pred=lambda r: "item_props" in r)[0]
    layout = sb.bus_log.wait(20, "the watcher to read the tray menu (GetLayout)", since=since,
                             pred=lambda r: "layout" in r)[0]
    return props, layout


def menu_entries(layout):
    return [c for c in layout["layout"].get("children", [])]


def tray_event(sb, name, menu, ident):
    env = dict(sb.env())
    return run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu,
                "--method", "com.canonical.dbusmenu.Event", str(ident), "clicked",
                "<int32 0>", "0"], env=env, check=False)


def tray_registers(sb):
    """The item registers with id main-tray, tooltip Corvala, a 32x32 pixmap and the menu
    Open Corvala, New Project, Studio, separator, Quit Corvala."""
    mark = sb.bus_log.mark()
    client, window, agent = start_client(sb)
    reg = sb.bus_log.wait(20, "RegisterStatusNotifierItem", since=mark,
                          call="RegisterStatusNotifierItem")[0]
    props, layout = tray_item(sb, mark)
    item = props["item_props"]
    expect(item.get("Id") == "main-tray", "Id %r" % item.get("Id"))
    expect(item.get("ToolTip", {}).get("title") == "Corvala", "ToolTip %r" %
           item.get("ToolTip"))
    expect([32, 32, 4096] in item.get("IconPixmap", []), "a 32x32 ARGB pixmap: %r" %
           item.get("IconPixmap"))
    entries = menu_entries(layout)
    labels = [(e.get("type") or "standard", e.get("label")) for e in entries]
    expect(labels == [("standard", "Open Corvala"), ("standard", "New Project"),
                      ("standard", "Studio"), ("separator", None),
                      ("standard", "Quit Corvala")], "tray menu %r" % labels)
    expect(all(e.get("enabled", True) for e in entries), "every entry enabled")
    expect(client.running() and not client.stderr_lines("tray unavailable"),
           "no tray error: %s" % client.stderr())
    sb.origin.note("tray registration %r" % reg)


def tray_setup(sb):
    mark = sb.bus_log.mark()
    client, window, agent = start_client(sb)
    props, layout = tray_item(sb, mark)
    ids = {e.get("label"): e["id"] for e in menu_entries(layout) if e.get("label")}
    return client, window, props["name"], props["path"], layout["menu"], ids


def hide_by_minimising(sb, client, window):
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the minimised window hidden")


def wait_shown(sb, client, window, how):
    wait_for(lambda: window in client.windows() and
             "_NET_WM_STATE_HIDDEN" not in sb.wm_state(window), 10,
             lambda: "%s shows the window; _NET_WM_STATE %s" % (how, sb.wm_state(window)))


def tray_activate_shows(sb):
    """Activate (a left click released) and "Open Corvala" show a minimised-and-hidden
    window."""
    client, window, name, path, menu, ids = tray_setup(sb)
    hide_by_minimising(sb, client, window)
    res = run(["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
               "org.kde.StatusNotifierItem.Activate", "10", "10"], env=sb.env(), check=False)
    expect(res.returncode == 0, "Activate answered: %s" % res.stderr)
    wait_shown(sb, client, window, "Activate")
    hide_by_minimising(sb, client, window)
    tray_event(sb, name, menu, ids["Open Corvala"])
    wait_shown(sb, client, window, "Open Corvala")


def tray_click_with_activation_token(sb):
    """A host that hands the item an xdg-activation token before Activate (as Plasma does):
    the item takes the token (no UnknownMethod) and the click shows the hidden window."""
    client, window, name, path, menu, ids = tray_setup(sb)
    hide_by_minimising(sb, client, window)
    mark = sb.bus_log.mark()
    res = run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
               "--object-path", "/StatusNotifierWatcher", "--method",
               "org.corvala.e2e.WatcherControl.Click", name + path], env=sb.env(), check=False)
    expect(res.returncode == 0, "the watcher clicked: %s" % res.stderr)
    token = sb.bus_log.wait(10, "the item's answer to ProvideXdgActivationToken", since=mark,
                            peer="watcher", click="ProvideXdgActivationToken")[0]
    expect(token["ok"], "the item takes the host's token: %r" % token)
    activate = sb.bus_log.wait(10, "the item's answer to Activate", since=mark,
                               peer="watcher", click="Activate")[0]
    expect(activate["ok"], "Activate answered: %r" % activate)
    wait_shown(sb, client, window, "the host's click")


def tray_icon_in_every_size(sb):
    """The item offers every shipped size of the application's icon (16 to 256) and, once
    the icon is in the user's hicolor theme, its name: a host draws it sharp at any scale."""
    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                         "desktop", "icons")
    sizes = (16, 24, 32, 48, 64, 128, 256)
    for installed in (False, True):
        sb.reset()
        if installed:
            for size in sizes:
                folder = os.path.join(sb.xdg["XDG_DATA_HOME"], "icons", "hicolor",
                                      "%dx%d" % (size, size), "apps")
                os.makedirs(folder, exist_ok=True)
                shutil.copy(os.path.join(icons, "%dx%d.png" % (size, size)),
                            os.path.join(folder, "app.corvala.desktop.png"))
        mark = sb.bus_log.mark()
        start_client(sb)
        props, _ = tray_item(sb, mark)
        item = props["item_props"]
        got = sorted((w, h, n) for w, h, n in item.get("IconPixmap", []))
        expect(got == [(s, s, s * s * 4) for s in sizes],
               "installed %s: a pixmap per shipped size: %r" % (installed, got))
        want = "app.corvala.desktop" if installed else ""
        expect(item.get("IconName") == want, "installed %s: IconName %r" %
               (installed, item.get("IconName")))


def tray_menu_entries(sb):
    """Studio and New Project go to /studio; Quit Corvala exits 0 and writes the
    window-state file."""
    client, window, name, path, menu, ids = tray_setup(sb)
    for label in ("Studio", "New Project"):
        marka = sb.origin.agent_mark()
        res = tray_event(sb, name, menu, ids[label])
        expect(res.returncode == 0, "Event answered: %s" % res.stderr)
        sb.origin.wait_agent(15, "/studio after the tray's %s" % label, since_agent=marka,
                             path="/studio", top=True)
    res = tray_event(sb, name, menu, ids["Open Corvala"])
    expect(res.returncode == 0 and client.running(), "Open Corvala on a shown window")
    expect(sb.active_window() == window, "the window is forward")
    tray_event(sb, name, menu, ids["Quit Corvala"])
    rc = client.wait_exit(20, "Quit Corvala to end the client")
    expect(rc == 0, "Quit Corvala exit status %r" % rc)
    _, rec = state_record(sb)
    expect("main" in rec, "the window-state file written at quit: %r" % rec)


def no_watcher(sb):
    """No StatusNotifierWatcher: one "tray unavailable: " line and a normal start."""
    client, window, agent = start_client(sb, peers=("notifications", "screensaver",
                                                    "launcher", "login1"))
    lines = client.stderr_lines("tray unavailable: ")
    expect(len(lines) == 1, "one tray line on stderr, got:\n%s" % client.stderr())
    expect(len(lines[0]) > len("tray unavailable: "), "with a reason: %r" % lines[0])
    expect(agent.info["path"] == "/start", "a normal start")


def hotkey_presses(sb):
    """Ctrl+Shift+R: one "record-toggle" per press, also with the window hidden; holding it
    1 s gives one."""
    client, window, agent = start_client(sb)
    expect(agent.info["listen"] == "ok", "the page listens")
    expect(not client.stderr_lines("record hotkey unavailable"), client.stderr())
    focus(sb, window)
    for n in (1, 2, 3):
        sb.key("ctrl+shift+r")
        sb.origin.wait_events(agent, n, 10, "record-toggle after press %d" % n)
    sb.xdotool("keydown", "ctrl+shift+r")
    time.sleep(1.0)
    sb.xdotool("keyup", "ctrl+shift+r")
    sb.origin.wait_events(agent, 4, 10, "record-toggle for the held press")
    sb.xdotool("windowminimize", window)
    wait_for(lambda: window not in client.windows(), 10, "the window hidden")
    sb.key("ctrl+shift+r")
    sb.origin.wait_events(agent, 5, 10, "record-toggle with the window hidden")
    time.sleep(1.5)
    events = sb.origin.events(agent)
    expect(len(events) == 5, "five presses, five events: %r" % events)
    expect(all(e.get("event") == "record-toggle" and e.get("payload") is None
               for e in events), "record-toggle with payload null: %r" % events)
    expect(window not in client.windows(), "the hotkey does not show the window")


def hotkey_held_by_another_client(sb):
    """Another X client holds Ctrl+Shift+R: one "record hotkey unavailable: " line; the
    menu's recording item still emits."""
    sb.start()
    grab = subprocess.Popen([grab_key_helper()], env=sb.xenv(), stdout=subprocess.PIPE,
                            text=True)
    try:
        line = grab.stdout.readline().strip()
        expect(line == "grabbed", "the helper holds the combination: %r" % line)
        client, window, agent = start_client(sb)
        lines = client.stderr_lines("record hotkey unavailable: ")
        expect(len(lines) == 1, "one hotkey line on stderr, got:\n%s" % client.stderr())
        choose_menu(sb, window, "File", "Start / Stop Recording")
        sb.origin.wait_events(agent, 1, 10, "record-toggle from the menu item")
    finally:
        grab.kill()
        grab.wait()


def tray_then_hotkey_failing(sb):
    """Both optional features failing: the two lines, tray first."""
    sb.start(peers=("notifications", "screensaver", "launcher", "login1"))
    grab = subprocess.Popen([grab_key_helper()], env=sb.xenv(), stdout=subprocess.PIPE,
                            text=True)
    try:
        expect(grab.stdout.readline().strip() == "grabbed", "the helper holds the keys")
        client, window, agent = start_client(sb, peers=("notifications", "screensaver",
                                                        "launcher", "login1"))
        lines = [l for l in client.stderr().splitlines()
                 if l.startswith(("tray unavailable: ", "record hotkey unavailable: "))]
        expect(len(lines) == 2 and lines[0].startswith("tray unavailable: ") and
               lines[1].startswith("record hotkey unavailable: "),
               "the two lines in order:\n%s" % client.stderr())
    finally:
        grab.kill()
        grab.wait()


def export_progress_on_bus(sb):
    """0.5, 0.125, 0.004, clear: progress 0.5, 0.13, 0.0 visible, then not visible."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    for p in (0.5, 0.125, 0.004):
        res = sb.origin.invoke(agent, "set_export_progress", {"progress": p})
        expect(res["ok"], "set_export_progress %r: %r" % (p, res))
    res = sb.origin.invoke(agent, "clear_export_progress")
    expect(res["ok"], "clear: %r" % res)
    rows = sb.bus_log.wait(10, "four LauncherEntry updates", count=4, since=mark,
                           peer="launcher")
    seen = [(r["props"].get("progress"), r["props"].get("progress-visible")) for r in rows]
    expect(seen[0] == (0.5, True) and seen[1] == (0.13, True) and seen[2] == (0.0, True),
           "progress values on the bus: %r" % seen)
    expect(seen[3][1] is False, "clear: progress-visible false: %r" % seen)
    uris = {r["app_uri"] for r in rows}
    expect(len(uris) == 1 and "app.corvala.desktop" in uris.pop(), "app uri %r" % rows[0])


def sleep_inhibition(sb):
    """prevent, prevent, allow: one inhibition of blanking and of idle, then released."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    for cmd in ("prevent_sleep", "prevent_sleep"):
        res = sb.origin.invoke(agent, cmd)
        expect(res["ok"], "%s: %r" % (cmd, res))
    sb.bus_log.wait(10, "ScreenSaver.Inhibit", since=mark, peer="screensaver", call="Inhibit")
    time.sleep(1)
    held = sb.bus_log.find(peer="screensaver", call="Inhibit")
    expect(len(sb.bus_log.records()[mark:]) and len(
        [r for r in sb.bus_log.records()[mark:] if r.get("call") == "Inhibit" and
         r.get("peer") == "screensaver"]) == 1, "one display inhibition for two prevents: %r"
           % held)
    login = [r for r in sb.bus_log.records()[mark:] if r.get("peer") == "login1" and
             r.get("call") == "Inhibit"]
    expect(len(login) == 1 and "idle" in login[0]["what"], "one login1 idle inhibitor: %r" %
           login)
    res = sb.origin.invoke(agent, "allow_sleep")
    expect(res["ok"], "allow_sleep: %r" % res)
    sb.bus_log.wait(10, "ScreenSaver.UnInhibit", since=mark, peer="screensaver",
                    call="UnInhibit")
    sb.bus_log.wait(10, "the login1 inhibitor released", since=mark, peer="login1",
                    pred=lambda r: "released" in r)
    res = sb.origin.invoke(agent, "prevent_sleep")
    mark2 = sb.bus_log.mark()
    sb.bus_log.wait(10, "Inhibit again", peer="screensaver", call="Inhibit", count=2)
    client.kill()
    sb.bus_log.wait(10, "the end of the process to release the inhibitors", since=mark2,
                    pred=lambda r: r.get("peer") in ("screensaver-holder", "login1") and (
                        "vanished" in r or "released" in r))


def sleep_inhibition_power_manager(sb):
    """No org.freedesktop.ScreenSaver, a power manager's org.freedesktop.PowerManagement
    (as on Xfce): prevent holds its inhibitor (HasInhibit true) and login1's, allow gives
    back the same cookie, no "sleep prevention unavailable" line."""
    client, window, agent = start_client(sb, peers=("watcher", "notifications", "powermanager",
                                                    "launcher", "login1"))
    mark = sb.bus_log.mark()
    res = sb.origin.invoke(agent, "prevent_sleep")
    expect(res["ok"], "prevent_sleep: %r" % res)
    held = sb.bus_log.wait(10, "PowerManagement.Inhibit", since=mark, peer="powermanager",
                           call="Inhibit")[0]
    expect(held["app"] == "Corvala" and held["reason"], "who and why: %r" % held)
    sb.bus_log.wait(10, "the login1 idle inhibitor", since=mark, peer="login1", call="Inhibit")
    env = sb.env()
    has = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.PowerManagement",
               "--object-path", "/org/freedesktop/PowerManagement/Inhibit", "--method",
               "org.freedesktop.PowerManagement.Inhibit.HasInhibit"], env=env)
    expect("true" in has.stdout, "the power manager holds an inhibition: %s" % has.stdout)
    res = sb.origin.invoke(agent, "allow_sleep")
    expect(res["ok"], "allow_sleep: %r" % res)
    un = sb.bus_log.wait(10, "PowerManagement.UnInhibit", since=mark, peer="powermanager",
                         call="UnInhibit")[0]
    expect(un["cookie"] == held["cookie"] and un["known"], "the same cookie back: %r" % un)
    sb.bus_log.wait(10, "the login1 inhibitor released", since=mark, peer="login1",
                    pred=lambda r: "released" in r)
    time.sleep(0.5)
    expect(not client.stderr_lines("sleep prevention unavailable"),
           "no failure line: %s" % client.stderr()[-1500:])


def notification_from_page(sb):
    """A notification from the page reaches the notification server with the client's icon,
    its desktop entry and a default action; clicking it (ActionInvoked "default") brings the
    hidden window back; the same signal from another peer does not."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "Render done", "body": "video.mp4 is ready"}})
    expect(res["ok"], "notify: %r" % res)
    row = sb.bus_log.wait(10, "Notify at the fake server", since=mark, peer="notifications",
                          call="Notify")[0]
    expect(row["summary"] == "Render done" and row["body"] == "video.mp4 is ready",
           "summary and body: %r" % row)
    expect(row["icon"] == "app.corvala.desktop", "the client's icon: %r" % row["icon"])
    expect(row["hints"].get("desktop-entry") == "app.corvala.desktop",
           "the desktop-entry hint: %r" % row["hints"])
    expect(row["actions"][0::2] == ["default"], "one action, the default: %r" % row["actions"])
    hide_by_minimising(sb, client, window)
    number = row["id"]
    env = sb.env()
    time.sleep(0.5)  # the server's answer (the notification's id) has reached the client
    run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/Notifications",
         "--signal", "org.freedesktop.Notifications.ActionInvoked", str(number), "default"],
        env=env)
    time.sleep(1.0)
    expect(window not in client.windows(), "the same signal from another peer: still hidden")
    res = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
               "--object-path", "/org/freedesktop/Notifications", "--method",
               "org.corvala.e2e.NotifyControl.Click", str(number)], env=env, check=False)
    expect(res.returncode == 0, "the server clicked: %s" % res.stderr)
    wait_shown(sb, client, window, "a click on the notification")


def no_notification_server_nor_tray_host(sb):
    """Neither a notification server nor a tray host on the bus: notify is refused with the
    reason, the page's Notification gets "error" and never "show", and plugin:tray|new is
    refused as the desktop has no tray host (the icon goes again)."""
    client, window, agent = start_client(sb, peers=("screensaver", "launcher", "login1"))
    for cmd in ("plugin:notification|notify", "plugin:notification|show"):
        res = sb.origin.invoke(agent, cmd, {"options": {"title": "Render done", "body": "b"}})
        expect(not res["ok"] and "no notification server" in res["error"],
               "%s refused with the reason: %r" % (cmd, res))
    fired = sb.origin.value(agent, """
        const seen = [];
        const n = new Notification('Render done', {body: 'video.mp4 is ready'});
        n.onshow = () => seen.push('show');
        n.addEventListener('error', () => seen.push('error'));
        for (let i = 0; i < 40 && !seen.length; i++) await new Promise((r) => setTimeout(r, 100));
        await new Promise((r) => setTimeout(r, 300));
        return seen;""")
    expect(fired == ["error"], "the page's Notification fired %r" % fired)
    res = sb.origin.invoke(agent, "plugin:tray|new", {"options": {"id": "render"}})
    expect(not res["ok"] and res["error"].startswith("no tray host on the desktop: "),
           "tray|new refused with the reason: %r" % res)
    res = sb.origin.invoke(agent, "plugin:tray|get_by_id", {"id": "render"})
    expect(res["ok"] and res["value"] is None, "no tray icon left behind: %r" % res)
    expect(client.running(), "the client still runs")


def notification_flood(sb):
    """300 notifications asked for at once reach the desktop as a burst of five; the others
    are refused with the reason, and a second later one is shown again."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    results = sb.origin.value(agent, """
        const calls = [];
        for (let i = 0; i < 300; i++)
          calls.push(window.__CORVALA__.core.invoke('plugin:notification|notify',
                                                    {options: {title: 'Flood ' + i}})
            .then(() => 'shown', (e) => String(e && e.message || e)));
        return await Promise.all(calls);""", timeout=60)
    time.sleep(1)
    reached = len([r for r in sb.bus_log.records()[mark:]
                   if r.get("peer") == "notifications" and r.get("call") == "Notify"])
    shown = results.count("shown")
    sb.origin.note("notification flood: %d of 300 reached the server, %d answered shown" %
                   (reached, shown))
    expect(reached == shown, "as many reached the server (%d) as were answered shown (%d)" %
           (reached, shown))
    expect(5 <= reached <= 8, "a burst of five (and one a second): %d reached" % reached)
    refused = [r for r in results if r != "shown"]
    expect(all(r.startswith("too many notifications") for r in refused),
           "the others refused with the reason: %r" % sorted(set(refused)))
    time.sleep(1.2)
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "After the flood"}})
    expect(res["ok"], "a second later one is shown again: %r" % res)


def opener_scope(sb):
    """The opener refuses file: URLs; mailto and https are in its scope."""
    client, window, agent = start_client(sb)
    res = sb.origin.invoke(agent, "plugin:opener|open_url", {"url": "file:///etc/passwd"})
    expect(not res["ok"] and "not allowed" in res["error"], "file: refused: %r" % res)
    for url in ("mailto:someone@example.com", "https://example.com/page"):
        res = sb.origin.invoke(agent, "plugin:opener|open_url", {"url": url})
        expect(res["ok"] or "not allowed" not in str(res.get("error")),
               "%s inside the scope (an answer other than a refusal): %r" % (url, res))
    expect(client.running(), "still running")


def hung_watcher(sb):
    """A StatusNotifierWatcher that owns its name and never answers: the window and the page
    come without waiting for it, the tray line follows when the call times out, and a
    watcher that replaces the hung one gets the item."""
    peers = ("watcher:hang", "notifications", "screensaver", "launcher", "login1")
    mark, agents = sb.bus_log.mark(), sb.origin.agent_mark()
    client, window, agent = start_client(sb, peers=peers, wait_start=False)
    expect(not client.stderr_lines("tray unavailable"), "the window came before the watcher "
           "was given up on:\n%s" % client.stderr())
    sb.bus_log.wait(10, "the unanswered RegisterStatusNotifierItem", since=mark,
                    peer="watcher", hung=True)
    agent = sb.start_page(client, 40, since_agent=agents)
    sb.screenshot("hung_watcher")
    res = sb.origin.invoke(agent, "set_export_progress", {"progress": 0.25})
    expect(res["ok"], "page calls answered meanwhile: %r" % res)
    wait_for(lambda: client.stderr_lines("tray unavailable: "), 10, "the tray line")
    lines = client.stderr_lines("tray unavailable: ")
    expect(lines == ["tray unavailable: the StatusNotifierWatcher did not answer within 2 s"],
           "one tray line naming the silent watcher: %r" % lines)
    mark = sb.bus_log.mark()
    sb.start_buses(("watcher", "notifications", "screensaver", "launcher", "login1"))
    sb.bus_log.wait(20, "the item registered with the new watcher", since=mark,
                    call="RegisterStatusNotifierItem")
    tray_item(sb, mark)
    expect(len(client.stderr_lines("tray unavailable")) == 1, client.stderr())


def hung_screensaver(sb):
    """A screen saver that owns its name and never answers: prevent_sleep and the calls
    after it are answered at once, login1's inhibitor is held, one line tells the failure,
    and a screen saver that replaces the hung one gets the inhibition unasked."""
    peers = ("watcher", "notifications", "screensaver:hang", "launcher", "login1")
    client, window, agent = start_client(sb, peers=peers)
    mark = sb.bus_log.mark()
    res = sb.origin.invoke(agent, "prevent_sleep")
    expect(res["ok"] and res.get("value") is None, "prevent_sleep resolves null: %r" % res)
    res = sb.origin.invoke(agent, "set_export_progress", {"progress": 0.5})
    expect(res["ok"], "the next call too: %r" % res)
    expect(not client.stderr_lines("sleep prevention"), "answered before the screen saver "
           "was given up on:\n%s" % client.stderr())
    sb.bus_log.wait(10, "the unanswered Inhibit", since=mark, peer="screensaver", hung=True)
    sb.bus_log.wait(10, "login1's inhibitor", since=mark, peer="login1", call="Inhibit")
    wait_for(lambda: client.stderr_lines("sleep prevention unavailable: "), 10,
             "the sleep line")
    for _ in range(3):
        expect(sb.origin.invoke(agent, "prevent_sleep")["ok"], "prevent again")
    time.sleep(3)
    lines = client.stderr_lines("sleep prevention unavailable: ")
    expect(lines == ["sleep prevention unavailable: cannot inhibit the screen saver: no "
                     "answer within 2 s"], "one line for the silent screen saver: %r" % lines)
    mark = sb.bus_log.mark()
    sb.start_buses(("watcher", "notifications", "screensaver", "launcher", "login1"))
    sb.bus_log.wait(10, "Inhibit at the new screen saver, unasked", since=mark,
                    peer="screensaver", call="Inhibit")
    sb.bus_log.wait(10, "login1's inhibitor again (the old one went with its peer)",
                    since=mark, peer="login1", call="Inhibit")
    res = sb.origin.invoke(agent, "allow_sleep")
    sb.bus_log.wait(10, "UnInhibit at the new screen saver", since=mark, peer="screensaver",
                    call="UnInhibit")


def slow_screensaver_last_call_wins(sb):
    """Answers a second late: prevent then allow at once leaves nothing held — the late
    cookie is released and login1's late descriptor closed."""
    peers = ("watcher", "notifications", "screensaver:slow", "launcher", "login1:slow")
    client, window, agent = start_client(sb, peers=peers)
    mark = sb.bus_log.mark()
    for cmd in ("prevent_sleep", "allow_sleep"):
        res = sb.origin.invoke(agent, cmd)
        expect(res["ok"], "%s: %r" % (cmd, res))
    inhibit = sb.bus_log.wait(10, "Inhibit answered", since=mark, peer="screensaver",
                              call="Inhibit")[0]
    un = sb.bus_log.wait(10, "the late cookie released", since=mark, peer="screensaver",
                         call="UnInhibit")[0]
    expect(un["cookie"] == inhibit["cookie"], "the cookie given back: %r %r" % (inhibit, un))
    number = sb.bus_log.wait(10, "login1's late inhibitor", since=mark, peer="login1",
                             call="Inhibit")[0]["number"]
    sb.bus_log.wait(10, "login1's late inhibitor released", since=mark, peer="login1",
                    released=number)
    expect(client.running() and not client.stderr_lines("sleep prevention"), client.stderr())


def progress_flood(sb):
    """20,200 set_export_progress calls for 101 distinct values (and a clear): one
    LauncherEntry update per change of what the taskbar shows, the last value right."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    code = """
      const api = window.__CORVALA__.core;
      for (let i = 0; i < 20200; i++)
        await api.invoke("set_export_progress", {progress: Math.floor(i / 200) / 100});
      await api.invoke("clear_export_progress", {});
      return "done";
    """
    res = sb.origin.run(agent, code, timeout=240)
    expect(res.get("ok"), "the flood ran: %r" % res)
    sb.bus_log.wait(10, "the clear's update", since=mark, peer="launcher",
                    pred=lambda r: r["props"].get("progress-visible") is False)
    time.sleep(1)
    rows = [r for r in sb.bus_log.records()[mark:] if r.get("peer") == "launcher"]
    seen = [(r["props"].get("progress"), r["props"].get("progress-visible")) for r in rows]
    expect(len(rows) == 102, "102 updates (101 values and the clear), got %d: %r" % (
        len(rows), seen[:5] + ["..."] + seen[-5:]))
    expect(seen[0] == (0.0, True) and seen[100] == (1.0, True) and seen[101][1] is False,
           "first, last and clear: %r" % [seen[0], seen[100], seen[101]])


def autolaunched_bus_processes(home):
    """dbus-daemon and dbus-launch processes started with this scenario's HOME: what an
    autolaunch by the client (or its web processes) leaves running."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                comm = f.read().strip()
            if comm not in ("dbus-daemon", "dbus-launch"):
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("HOME=%s" % home).encode() in env:
            found.append((int(pid), comm))
    return found


def no_session_bus(sb):
    """No DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus: a normal start with one "tray
    unavailable: " line, no bus launched for the client, the page's bus commands still
    answered, and a normal end."""
    sb.start()
    env = sb.env(session_bus=False)
    mark = sb.origin.agent_mark()
    client = sb.launch(env=env)
    window = client.wait_window(40)
    agent = sb.start_page(client, 40, since_agent=mark)
    lines = client.stderr_lines("tray unavailable: ")
    expect(len(lines) == 1 and "no session bus" in lines[0], "one tray line naming the "
           "missing bus:\n%s" % client.stderr())
    for cmd, args in (("set_export_progress", {"progress": 0.5}), ("prevent_sleep", {}),
                      ("allow_sleep", {}), ("clear_export_progress", {})):
        res = sb.origin.invoke(agent, cmd, args)
        expect(res["ok"] and res.get("value") is None, "%s resolves null: %r" % (cmd, res))
    res = sb.origin.invoke(agent, "plugin:notification|notify",
                           {"options": {"title": "t", "body": "b"}})
    expect("no session bus" in str(res), "notify says why: %r" % res)
    time.sleep(1)
    expect(not autolaunched_bus_processes(sb.home), "no bus launched for the client: %r" %
           autolaunched_bus_processes(sb.home))
    client.proc.send_signal(signal.SIGTERM)
    rc = client.wait_exit(20, "the client to end after SIGTERM")
    expect(rc == 0, "exit status %r" % rc)
    expect(not autolaunched_bus_processes(sb.home), "nothing left running: %r" %
           autolaunched_bus_processes(sb.home))


def hung_bus_daemon(sb):
    """A session bus that takes connections and never answers (a stopped daemon): after a
    second's try it counts as none, so the window and the page come (GTK itself would wait
    for it for good), the tray and sleep lines say why, the page's calls are answered, and
    SIGTERM ends the client normally."""
    import socket
    sb.start()
    path = os.path.join(sb.work, "hung_bus_%d" % sb.home_serial)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)  # connections wait in the backlog: nobody accepts or answers
    try:
        env = dict(sb.env(), DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        mark = sb.origin.agent_mark()
        client = sb.launch(env=env)
        client.wait_window(40)
        agent = sb.start_page(client, 40, since_agent=mark)
        sb.screenshot("hung_bus_daemon")
        for cmd, args in (("prevent_sleep", {}), ("set_export_progress", {"progress": 0.5}),
                          ("allow_sleep", {})):
            res = sb.origin.invoke(agent, cmd, args)
            expect(res["ok"] and res.get("value") is None, "%s resolves null: %r" % (cmd, res))
        wait_for(lambda: client.stderr_lines("tray unavailable: ") and
                 client.stderr_lines("sleep prevention unavailable: "), 10,
                 lambda: "the tray and sleep lines:\n" + client.stderr())
        why = "no session bus: the session bus did not answer within 1 s"
        expect(client.stderr_lines("tray unavailable: ") == ["tray unavailable: " + why],
               client.stderr())
        expect(client.stderr_lines("sleep prevention unavailable: ") ==
               ["sleep prevention unavailable: " + why], client.stderr())
        res = sb.origin.invoke(agent, "plugin:notification|notify",
                               {"options": {"title": "t", "body": "b"}})
        expect(why in str(res), "notify says why: %r" % res)
        client.proc.send_signal(signal.SIGTERM)
        rc = client.wait_exit(20, "the client to end after SIGTERM")
        expect(rc == 0, "exit status %r" % rc)
    finally:
        listener.close()


def user_bus_socket(sb):
    """No DBUS_SESSION_BUS_ADDRESS but $XDG_RUNTIME_DIR/bus is the session bus's socket:
    the client uses that bus (its tray registers there)."""
    sb.start()
    os.symlink(sb.session_address.split("unix:path=", 1)[1].split(",", 1)[0],
               os.path.join(sb.xdg["XDG_RUNTIME_DIR"], "bus"))
    mark = sb.bus_log.mark()
    client = sb.launch(env=sb.env(session_bus=False))
    client.wait_window(40)
    sb.bus_log.wait(20, "RegisterStatusNotifierItem over $XDG_RUNTIME_DIR/bus", since=mark,
                    call="RegisterStatusNotifierItem")
    expect(not client.stderr_lines("tray unavailable"), client.stderr())


def turkish_locale(env, folder):
    """tr_TR.UTF-8 compiled into a private folder, for the client's environment."""
    if not os.path.exists(os.path.join(folder, "tr_TR.UTF-8")):
        os.makedirs(folder, exist_ok=True)
        res = subprocess.run(["localedef", "-i", "tr_TR", "-f", "UTF-8",
                              os.path.join(folder, "tr_TR.UTF-8")], capture_output=True,
                             text=True)
        expect(os.path.exists(os.path.join(folder, "tr_TR.UTF-8")),
               "localedef made tr_TR.UTF-8 (package locales): %s" % res.stderr)
    env = dict(env, LOCPATH=folder, LANG="tr_TR.UTF-8", LC_ALL="tr_TR.UTF-8")
    return env


def mail_handler(sb):
    """A mail program registered for mailto: in the private XDG folders; returns the file
    in which it writes each address it is given."""
    log = os.path.join(sb.work, "mail-%d.log" % sb.home_serial)
    script = os.path.join(sb.work, "mail-%d.sh" % sb.home_serial)
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % log)
    os.chmod(script, 0o755)
    apps = os.path.join(sb.xdg["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "e2e-mail.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Mail\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/mailto;\n" % script)
    with open(os.path.join(sb.xdg["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=e2e-mail.desktop\n")
    return log


def mailto_in_turkish(sb):
    """Under tr_TR.UTF-8 an upper-case MAILTO: link clicked on the page and a MAILTO: URL
    given to the opener both reach the mail program."""
    sb.start()
    log = mail_handler(sb)
    env = turkish_locale(sb.env(), os.path.join(sb.work, "locale"))
    sb.origin.extra_pages["/mail"] = (
        '<!doctype html><html><body style="margin:0">'
        '<a href="MAILTO:first@example.com" style="position:fixed;inset:0;display:block;'
        'background:#345">write</a></body></html>')
    mark = sb.origin.agent_mark()
    client = sb.launch(env=env)
    window = client.wait_window(40)
    agent = sb.start_page(client, 40, since_agent=mark)
    mark = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.href = '/mail';")
    sb.origin.wait_agent(15, "the mail page", since_agent=mark, path="/mail", top=True)
    x, y, w, h = sb.geometry(window)
    time.sleep(0.5)
    sb.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)
    wait_for(lambda: os.path.exists(log) and "first@example.com" in open(log).read(), 15,
             lambda: "the mail program given the clicked MAILTO: link; stderr:\n" +
             client.stderr()[-1500:])
    agent = sb.origin.wait_agent(5, "the mail page still shown", since_agent=mark,
                                 path="/mail", top=True)
    sb.key("shift")  # the click was taken by the first link: one link per press
    res = sb.origin.invoke(agent, "plugin:opener|open_url",
                           {"url": "MAILTO:second@example.com"})
    expect(res["ok"], "the opener takes MAILTO: %r" % res)
    wait_for(lambda: "second@example.com" in open(log).read(), 15,
             "the mail program given the opener's MAILTO: URL")
    expect(client.running(), "still running")


def time_to_start_page(sb, peers, name):
    """Seconds from a first launch (fresh home) to the hello of the remote /start."""
    sb.end_clients()
    sb.new_home()
    sb.start_buses(peers)
    mark = sb.origin.agent_mark()
    client = sb.launch(name=name)
    sb.start_page(client, 60, since_agent=mark)
    return time.monotonic() - client.started, client


def hung_portal_at_start(sb):
    """A desktop portal that owns its name and answers nothing: the start page comes as fast
    as without any portal (the web process asks no session peer synchronously at start), and
    the window shows it."""
    sb.start()
    plain, _ = time_to_start_page(sb, ALL_PEERS, "no-portal")
    hung, client = time_to_start_page(sb, ALL_PEERS + ("portal:hang",), "hung-portal")
    time.sleep(1)  # the first frame of the page, for the screenshot
    sb.screenshot("hung_portal_at_start")
    with open(os.path.join(sb.artifacts, "hung_portal_at_start.txt"), "w") as f:
        f.write("/start after %.2f s without a portal, %.2f s with a silent one\n" % (plain, hung))
    expect(hung < plain + 3 and hung < 10,
           "/start %.1f s after the launch with a silent portal, %.1f s without one" % (
               hung, plain))
    expect(client.running(), "the client runs")


SCENARIOS = [tray_registers, tray_activate_shows, tray_click_with_activation_token,
             tray_icon_in_every_size, tray_menu_entries, no_watcher, hotkey_presses,
             hotkey_held_by_another_client, tray_then_hotkey_failing, export_progress_on_bus,
             sleep_inhibition, sleep_inhibition_power_manager, notification_from_page,
             no_notification_server_nor_tray_host, notification_flood, opener_scope,
             progress_flood,
             no_session_bus, hung_bus_daemon, user_bus_socket, mailto_in_turkish, hung_watcher,
             hung_screensaver, slow_screensaver_last_call_wins, hung_portal_at_start]
