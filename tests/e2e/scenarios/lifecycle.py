"""Failed loads and the offline page; what a page made or held ends with the page."""

import os
import signal
import time

from harness.sandbox import run, wait_for
from scenarios.common import (choose_menu, expect, focus, offline_button, second_launch,
                              start_client, web_processes)


def wait_offline_page(sb, name, timeout=20):
    """The offline page's "Try again" button (below the logo); its band on the screen."""
    return wait_for(lambda: offline_button(sb, name), timeout,
                    "the offline page (logo and Try again) in place of the failed page")


def click(sb, band):
    top, bottom, left, right = band
    sb.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", 1)


def reload_while_offline(sb):
    """The origin drops: Ctrl+R shows the offline page in place of the page; with the origin
    back, Ctrl+R loads the page again, and so does "Try again" (after its probe), in the same
    history entry."""
    client, window, agent = start_client(sb)
    focus(sb, window)
    sb.origin.stop()
    sb.key("ctrl+r")
    wait_offline_page(sb, "offline-after-reload")
    expect("corvala: cannot load https://corvala.app/start" in client.stderr(),
           "the failed load is named on stderr: %r" % client.stderr()[-500:])
    sb.origin.start()
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    focus(sb, window)
    sb.key("ctrl+r")
    again = sb.start_page(client, 20, since_agent=marka)
    expect(again.info["historyLength"] == 1, "Reload kept one history entry: %r" %
           again.info["historyLength"])
    expect(not sb.origin.requests(path="/favicon.ico", since=mark), "Reload loads the page "
           "itself, no probe")

    sb.origin.stop()
    focus(sb, window)
    sb.key("ctrl+r")
    button = wait_offline_page(sb, "offline-again")
    sb.origin.start()
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    click(sb, button)
    probe = sb.origin.wait_request(15, "the probe of Try again", since=mark, path="/favicon.ico")
    again = sb.start_page(client, 20, since_agent=marka)
    start = sb.origin.requests(path="/start", since=mark)
    expect(start and start[0].t >= probe.t, "/start after the probe: %r" % start)
    expect(again.info["historyLength"] == 1, "Try again kept one history entry: %r" %
           again.info["historyLength"])





def network_comes_back(sb):
    """The offline page retries by itself when the system reports the network back (a default
    route appears), without a click."""
    client, window, agent = start_client(sb)
    focus(sb, window)
    sb.origin.stop()
    sb.key("ctrl+r")
    wait_offline_page(sb, "offline-before-network")
    sb.origin.start()
    marka = sb.origin.agent_mark()
    time.sleep(1)
    run(["ip", "route", "add", "default", "dev", "lo"])
    try:
        sb.start_page(client, 20, since_agent=marka)
    finally:
        run(["ip", "route", "del", "default", "dev", "lo"], check=False)


def menu_destination_while_offline(sb):
    """Go > Studio with the origin gone: the offline page at /studio. With the origin back,
    the menu's relative destination resolves against the remote origin from the offline page,
    and Back leads to the page before it (no trap)."""
    client, window, agent = start_client(sb)
    sb.origin.stop()
    choose_menu(sb, window, "Go", "Studio")
    wait_offline_page(sb, "offline-studio")
    expect("corvala: cannot load https://corvala.app/studio" in client.stderr(),
           "the failed /studio is named on stderr: %r" % client.stderr()[-500:])
    sb.origin.start()
    marka = sb.origin.agent_mark()
    choose_menu(sb, window, "Go", "My Saves")
    saves = sb.origin.wait_agent(20, "the menu destination from the offline page",
                                 since_agent=marka, host="corvala.app", top=True)
    expect(saves.info["origin"] == "https://corvala.app" and saves.info["path"] != "/studio",
           "a remote page, not the offline one: %r" % saves.info)
    expect(saves.info["historyLength"] == 3, "start, studio (offline), saves: %r" %
           saves.info["historyLength"])
    marka = sb.origin.agent_mark()
    sb.origin.fire(saves, "history.back();")
    studio = sb.origin.wait_agent(20, "Back: /studio loads now the origin is up",
                                  since_agent=marka, path="/studio", top=True)
    sb.origin.fire(studio, "history.back();")
    sb.origin.wait_agent(20, "Back again: /start", since_agent=marka, path="/start", top=True)


def deep_link_while_offline(sb):
    """A deep link while the origin is gone ends on the offline page at the linked address;
    "Try again" with the origin back opens it."""
    client, window, agent = start_client(sb)
    sb.origin.stop()
    rc, _, _ = second_launch(sb, "corvala://p/studio?tab=saves")
    expect(rc == 0, "the second launch hands over: %r" % rc)
    button = wait_offline_page(sb, "offline-deep-link")
    sb.origin.start()
    marka = sb.origin.agent_mark()
    click(sb, button)
    studio = sb.origin.wait_agent(20, "the linked page after Try again", since_agent=marka,
                                  path="/studio", top=True)
    expect(studio.info["search"] == "?tab=saves", "the whole link: %r" % studio.info)


def local_not_found(sb):
    """An unknown address of the local origin, framed: the client's own page in the loading
    page's look, with its way back."""
    client, window, agent = start_client(sb)
    sb.origin.extra_pages["/framing"] = (
        '<!doctype html><html><body style="margin:0;background:#1d2a3a">'
        '<iframe src="corvala-app://localhost/nope" style="border:0;width:100vw;'
        'height:100vh"></iframe></body></html>')
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('/framing');")
    sb.origin.wait_agent(20, "/framing", since_agent=marka, path="/framing", top=True)
    button = wait_offline_page(sb, "local-not-found")
    expect(button, "the not-found page shows its button below the logo")



# ---- what a page made or held ends with it ---------------------------------------------------

def crash_web_process(client):
    pids = web_processes(client)
    expect(pids, "the client has a web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def crash_with_dialog_and_progress(sb):
    """The web process dies while the page has a message dialog open, progress at 42 % and
    sleep prevented: the dialog closes, the progress clears and both inhibitions go; the page
    comes back without them."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    for cmd, args in (("set_export_progress", {"progress": 0.42}), ("prevent_sleep", {})):
        res = sb.origin.invoke(agent, cmd, args)
        expect(res["ok"], "%s: %r" % (cmd, res))
    sb.origin.fire(agent, "await window.__CORVALA__.core.invoke('plugin:dialog|message', "
                          "{message: 'Keep the render?', buttons: 'OkCancel'});")
    wait_for(lambda: len(client.windows()) >= 2, 15, "the message dialog on screen")
    sb.bus_log.wait(10, "progress 0.42", since=mark, peer="launcher",
                    pred=lambda r: r["props"].get("progress") == 0.42)
    sb.bus_log.wait(10, "the display inhibition", since=mark, peer="screensaver", call="Inhibit")
    sb.bus_log.wait(10, "the idle inhibitor", since=mark, peer="login1", call="Inhibit")
    time.sleep(1)
    sb.screenshot("dialog-before-crash")

    marka = sb.origin.agent_mark()
    crash_web_process(client)
    wait_for(lambda: len(client.windows()) == 1, 10,
             lambda: "the dialog to close with its page: windows %r" % client.windows())
    sb.bus_log.wait(10, "the progress cleared", since=mark, peer="launcher",
                    pred=lambda r: r["props"].get("progress-visible") is False)
    sb.bus_log.wait(10, "ScreenSaver.UnInhibit", since=mark, peer="screensaver",
                    call="UnInhibit")
    sb.bus_log.wait(10, "the login1 inhibitor released", since=mark, peer="login1",
                    pred=lambda r: "released" in r)
    sb.start_page(client, 20, since_agent=marka)
    expect("the web process ended (crashed)" in client.stderr(), "the crash is reported")
    time.sleep(1)
    sb.screenshot("after-crash")
    expect(client.running(), "the client still runs")


def navigation_closes_dialog(sb):
    """A page that navigates away with a message and a file dialog open takes both along; its
    progress clears."""
    client, window, agent = start_client(sb)
    mark = sb.bus_log.mark()
    expect(sb.origin.invoke(agent, "set_export_progress", {"progress": 0.42})["ok"], "progress")
    sb.origin.value(agent, "window.__CORVALA__.core.invoke('plugin:dialog|message', "
                           "{message: 'Leave?'}); window.__CORVALA__.core.invoke("
                           "'plugin:dialog|open', {options: {title: 'Pick a song'}}); return 1;")
    # One dialog at a time: the file dialog waits for the message box.
    wait_for(lambda: len(client.windows()) >= 2, 15, "the message dialog on screen")
    time.sleep(1)
    expect(len(client.windows()) == 2, "one dialog on screen, the other waiting: windows %r" %
           client.windows())
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('/elsewhere');")
    sb.origin.wait_agent(20, "/elsewhere", since_agent=marka, path="/elsewhere", top=True)
    wait_for(lambda: len(client.windows()) == 1, 10,
             lambda: "the dialog to close with its page: windows %r" % client.windows())
    sb.bus_log.wait(10, "the progress cleared", since=mark, peer="launcher",
                    pred=lambda r: r["props"].get("progress-visible") is False)


CYCLES = """
for (let i = 0; i < %d; i++) {
  const [rid] = await window.__CORVALA__.core.invoke('plugin:menu|create_default');
  await window.__CORVALA__.core.invoke('plugin:resources|close', {rid});
}
return 'done';
"""

FILL = """
const invoke = window.__CORVALA__.core.invoke;
const tray = await invoke('plugin:tray|new', {options: {id: 'leaky', tooltip: 'leaky'}});
for (let i = 0; i < 5000; i++) {
  try { await invoke('plugin:menu|new', {kind: 'MenuItem'}); }
  catch (e) { return [i, String(e), tray]; }
}
return [5000, '', tray];
"""

EACH_KIND = """
const invoke = window.__CORVALA__.core.invoke;
const image = await invoke('plugin:image|new', {width: 1, height: 1, rgba: [0, 0, 0, 0]});
const item = await invoke('plugin:menu|new', {kind: 'MenuItem'});
const tray = await invoke('plugin:tray|new', {options: {id: 'after'}});
await invoke('plugin:resources|close', {rid: tray[0]});
return [image, item, tray];
"""


def resource_cycles_reloads_and_crashes(sb):
    """500 default menus made and closed leave the page its whole share; a page that fills
    the table (and leaves a tray) hands the next page, after a reload or a crash, a fresh share
    and no tray."""
    client, window, agent = start_client(sb)
    expect(sb.origin.value(agent, CYCLES % 500, timeout=120) == "done", "500 cycles")
    sb.origin.value(agent, EACH_KIND)

    for how in ("reload", "crash"):
        mark = sb.bus_log.mark()
        made, error, _tray = sb.origin.value(agent, FILL, timeout=120)
        expect(error.startswith("too many resources") and 4000 <= made < 4096,
               "%s: the page's share ends at 4096: %r after %d" % (how, error, made))
        reg = sb.bus_log.wait(15, "the page's tray registered", since=mark, peer="watcher",
                              call="RegisterStatusNotifierItem")[-1]
        marka = sb.origin.agent_mark()
        if how == "reload":
            focus(sb, window)
            sb.key("ctrl+r")
        else:
            crash_web_process(client)
        agent = sb.start_page(client, 30, since_agent=marka)
        sb.bus_log.wait(10, "%s: the old page's tray left the bus" % how, since=mark,
                        peer="watcher-item", vanished=reg["name"])
        res = sb.origin.run(agent, EACH_KIND)
        expect(res["ok"], "%s: the next page may create again: %r" % (how, res))
    expect(client.running(), "the client still runs")


PAGE_MENU_BAR = """
const inv = window.__CORVALA__.core.invoke;
const item = await inv('plugin:menu|new', {kind: 'MenuItem', options: {text: 'Page item'}});
const sub = await inv('plugin:menu|new', {kind: 'Submenu', options: {text: 'Page menu',
                                                                      items: [item]}});
const bar = await inv('plugin:menu|new', {kind: 'Menu', options: {items: [sub]}});
await inv('plugin:menu|set_as_window_menu', {rid: bar[0]});
return bar[0];
"""


def page_menu_bar_goes_with_its_page(sb):
    """A page that shows its own menu bar puts the client's aside, with its keys; when that
    page goes (a reload, a navigation, a crash of the web process) the client's bar comes
    back, and with it F11 (full screen) and Ctrl+R (reload)."""
    client, window, agent = start_client(sb)
    for how in ("reload", "navigation", "crash"):
        sb.origin.value(agent, PAGE_MENU_BAR)
        time.sleep(0.5)
        sb.screenshot("page-menu-bar-" + how)
        if how == "reload":
            # While the page's bar shows, the client's keys are not there.
            focus(sb, window)
            sb.key("F11")
            time.sleep(1.5)
            expect("_NET_WM_STATE_FULLSCREEN" not in sb.wm_state(window),
                   "F11 is none of the page bar's keys")
        marka = sb.origin.agent_mark()
        if how == "reload":
            sb.origin.fire(agent, "location.reload();")
        elif how == "navigation":
            sb.origin.fire(agent, "location.assign('/elsewhere');")
        else:
            crash_web_process(client)
        agent = sb.origin.wait_agent(20, "the page after the " + how, since_agent=marka,
                                     top=True)
        time.sleep(0.5)
        sb.screenshot("client-menu-bar-after-" + how)
        focus(sb, window)
        sb.key("F11")
        wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in sb.wm_state(window), 10,
                 lambda: "after the %s F11 makes the window full screen; _NET_WM_STATE %s" %
                 (how, sb.wm_state(window)))
        focus(sb, window)
        sb.key("F11")
        wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in sb.wm_state(window), 10,
                 "F11 again ends full screen after the " + how)
        marka = sb.origin.agent_mark()
        focus(sb, window)
        sb.key("ctrl+r")
        again = sb.origin.wait_agent(15, "Ctrl+R reloads after the " + how, since_agent=marka,
                                     path=agent.info["path"], top=True)
        expect(again.id != agent.id, "a new page after Ctrl+R")
        agent = again
    expect(client.running(), "the client still runs")


FLOOD = """
window.__flood = [];
for (let i = 0; i < %d; i++)
  window.__CORVALA__.core.invoke('plugin:dialog|message', {message: 'Dialog ' + i})
    .then((v) => window.__flood.push([i, true, v]),
          (e) => window.__flood.push([i, false, String(e && e.message || e)]));
return 1;
"""


def dialog_flood(sb):
    """40 message dialogs asked for at once: one on screen at a time, a few waiting their
    turn (the first answered, the next comes up), the rest refused with the reason; the page
    going takes the waiting ones along without showing them."""
    client, window, agent = start_client(sb)
    sb.origin.value(agent, FLOOD % 40)
    flood = lambda: sb.origin.value(agent, "return window.__flood;")
    wait_for(lambda: len(client.windows()) >= 2, 15, "a dialog on screen")
    refused = wait_for(lambda: (lambda f: f if len(f) >= 31 else None)(flood()), 15,
                       lambda: "the dialogs beyond those waiting refused: %r" % flood())
    time.sleep(1.5)
    sb.screenshot("dialog-flood")
    on_screen = len(client.windows()) - 1
    sb.origin.note("dialog flood: %d dialogs on screen, %d answered at once" %
                   (on_screen, len(refused)))
    expect(on_screen == 1, "one dialog on screen, not %d" % on_screen)
    expect(len(refused) == 31 and all(not ok and "too many dialogs" in why
                                      for _, ok, why in refused),
           "31 refused with the reason: %r" % refused)
    # The first answered: the next comes up, still one at a time.
    first = [w for w in client.windows() if w != window][0]
    sb.xdotool("windowactivate", "--sync", first, check=False)
    sb.key("Return")
    answered = wait_for(lambda: [r for r in flood() if r[1]], 10, "the first dialog answered")
    expect(answered == [[0, True, "Ok"]], "the first dialog's answer %r" % answered)
    wait_for(lambda: len(client.windows()) == 2 and first not in client.windows(), 10,
             lambda: "the next dialog in its place: windows %r" % client.windows())
    time.sleep(1)
    expect(len(client.windows()) == 2, "still one dialog: %r" % client.windows())
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('/elsewhere');")
    sb.origin.wait_agent(20, "/elsewhere", since_agent=marka, path="/elsewhere", top=True)
    wait_for(lambda: len(client.windows()) == 1, 10,
             lambda: "the dialogs go with their page: windows %r" % client.windows())
    time.sleep(1.5)
    expect(len(client.windows()) == 1, "none of the waiting ones came up: %r" %
           client.windows())
    expect(client.running(), "the client still runs")


SCENARIOS = [reload_while_offline, network_comes_back, menu_destination_while_offline, deep_link_while_offline,
             local_not_found, crash_with_dialog_and_progress, navigation_closes_dialog,
             resource_cycles_reloads_and_crashes, page_menu_bar_goes_with_its_page,
             dialog_flood]
