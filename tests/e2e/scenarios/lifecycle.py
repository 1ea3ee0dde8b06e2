"""Failed loads and the offline page; what a page made or held ends with the page."""

import time

from harness.sandbox import run, wait_for
from scenarios.common import (choose_menu, expect, focus, offline_button, second_launch,
                              start_client)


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


SCENARIOS = [reload_while_offline, network_comes_back, menu_destination_while_offline, deep_link_while_offline,
             local_not_found]
