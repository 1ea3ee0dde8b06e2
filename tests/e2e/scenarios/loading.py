"""The loading page, the hand-over and the offline panel; zoom, reload and full screen."""

import time

from harness.sandbox import wait_for
from scenarios.common import expect, focus, offline_button, start_client


def sandbox_ready(sb):
    """The sandbox itself: names resolve to the fake origin and its certificate verifies
    against the system bundle (else every later scenario would look offline)."""
    sb.start()
    sb.check_tls()
    expect(sb.bus_log.find(owned="org.kde.StatusNotifierWatcher"), "the fake watcher is up")


def hand_over_and_history(sb):
    """Loading page -> probe of /favicon.ico -> /start, without a history entry: going back
    from the start page never shows the loading page again."""
    sb.start()
    sb.origin.rules["/favicon.ico"] = {"delay": 3}
    mark = sb.origin.mark()
    client = sb.launch()
    window = client.wait_window(40)
    time.sleep(1.5)
    sb.screenshot("loading-page")
    probe = sb.origin.wait_request(20, "the probe GET /favicon.ico", since=mark,
                                   path="/favicon.ico", host="corvala.app")
    expect(probe.method == "GET", "the probe is a GET (%r)" % probe)
    agent = sb.start_page(client, 30)
    sb.origin.rules.clear()
    start = sb.origin.requests(path="/start", since=mark)
    expect(len(start) == 1, "one /start request, got %r" % start)
    expect(start[0].t >= probe.t, "/start after the probe")
    expect(agent.info["api"], "the start page has window.__CORVALA__ (%r)" % agent.info)
    expect(agent.info["historyLength"] == 1,
           "the hand-over adds no history entry: history.length %r" %
           agent.info["historyLength"])
    time.sleep(1)
    sb.screenshot("start-page")
    probes = len(sb.origin.requests(path="/favicon.ico", since=mark))
    sb.origin.fire(agent, "history.back();")
    time.sleep(3)
    # Still the same page: it answers, and no new probe or hand-over happened.
    where = sb.origin.value(agent, "return location.href;")
    expect(where == "https://corvala.app/start", "still on /start after back: %r" % where)
    expect(len(sb.origin.requests(path="/favicon.ico", since=mark)) == probes,
           "going back started no new probe (the loading page came back)")
    expect(len(sb.origin.requests(path="/start", since=mark)) == 1,
           "going back requested /start again")
    expect(client.running(), "the client still runs")
    expect(window in client.windows(), "the window is still shown")


def offline_then_try_again(sb):
    """No origin: the offline panel within 8 s; "Try again" with the origin up -> /start."""
    sb.start(origin=False)
    sb.origin.stop()
    client = sb.launch()
    client.wait_window(40)
    shown = time.monotonic()
    button = wait_for(lambda: offline_button(sb, "offline-wait"), 12,
                      "the offline panel (retry button below the logo) within 8 s + margin")
    took = time.monotonic() - shown
    expect(took < 10, "offline panel after %.1f s (no server answers at all)" % took)
    sb.screenshot("offline-panel")
    sb.origin.start()
    mark = sb.origin.mark()
    marka = sb.origin.agent_mark()
    top, bottom, left, right = button
    sb.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", 1)
    sb.origin.wait_request(15, "a new probe after Try again", since=mark,
                           path="/favicon.ico")
    agent = sb.start_page(client, 20, since_agent=marka)
    expect(agent.info["historyLength"] == 1, "no history entry for the loading page")


def offline_after_timeout(sb):
    """A server that never answers the probe: abandoned after 8 s, the offline panel."""
    sb.start()
    sb.origin.rules["/favicon.ico"] = {"delay": 30}
    mark = sb.origin.mark()
    client = sb.launch()
    client.wait_window(40)
    probe = sb.origin.wait_request(20, "the probe", since=mark, path="/favicon.ico")
    wait_for(lambda: offline_button(sb, "offline-timeout"), 14,
             "the offline panel once the 8 s probe timeout passed")
    after = time.monotonic() - probe.t
    expect(6.5 <= after <= 12, "offline panel %.1f s after the probe reached the server "
           "(the probe gives up at 8 s)" % after)
    expect(not sb.origin.requests(path="/start", since=mark), "no hand-over")


def try_again_during_probe(sb):
    """Pressing "Try again" repeatedly while a probe runs starts exactly one request."""
    sb.start(origin=False)
    sb.origin.stop()
    client = sb.launch()
    client.wait_window(40)
    button = wait_for(lambda: offline_button(sb, "offline-wait2"), 12, "the offline panel")
    sb.origin.rules["/favicon.ico"] = {"delay": 4}
    sb.origin.start()
    mark = sb.origin.mark()
    marka = sb.origin.agent_mark()
    top, bottom, left, right = button
    x, y = (left + right) // 2, (top + bottom) // 2
    sb.xdotool("mousemove", x, y, "click", "--repeat", 6, "--delay", 80, 1)
    sb.key("Return")  # and once more by keyboard, whatever holds the focus now
    sb.origin.wait_request(10, "the probe after Try again", since=mark, path="/favicon.ico")
    sb.start_page(client, 20, since_agent=marka)
    probes = sb.origin.requests(path="/favicon.ico", since=mark)
    expect(len(probes) == 1, "one probe for six presses during it, got %d: %r" % (
        len(probes), probes))
    expect(len(sb.origin.requests(path="/start", since=mark)) == 1, "one hand-over")


def zoom_keys(sb):
    """Ctrl+Plus, Ctrl+Minus and Ctrl+0 change the page zoom the page sees (innerWidth in
    CSS pixels) and reset it."""
    client, window, agent = start_client(sb)
    focus(sb, window)
    width = sb.origin.value(agent, "return window.innerWidth;")
    ratio = sb.origin.value(agent, "return window.devicePixelRatio;")

    def wait_width(pred, describe):
        def now():
            w = sb.origin.value(agent, "return window.innerWidth;")
            return w if pred(w) else None

        return wait_for(now, 10, lambda: "%s; innerWidth %r (was %r)" % (
            describe, sb.origin.value(agent, "return window.innerWidth;"), width))

    sb.key("ctrl+plus")
    w_in = wait_width(lambda w: w < width, "Ctrl+Plus to zoom in")
    expect(abs(w_in - width / 1.1) <= 3, "zoom 1.1: innerWidth %r for %r at 1.0" % (
        w_in, width))
    sb.key("ctrl+plus")
    w_in2 = wait_width(lambda w: w < w_in, "a second Ctrl+Plus")
    expect(abs(w_in2 - width / 1.2) <= 3, "zoom 1.2: innerWidth %r" % w_in2)
    sb.key("ctrl+0")
    wait_width(lambda w: w == width, "Ctrl+0 to reset to actual size")
    sb.key("ctrl+minus")
    w_out = wait_width(lambda w: w > width, "Ctrl+Minus to zoom out")
    expect(abs(w_out - width / 0.9) <= 3, "zoom 0.9: innerWidth %r" % w_out)
    sb.key("ctrl+0")
    wait_width(lambda w: w == width, "Ctrl+0 to reset again")
    expect(sb.origin.value(agent, "return window.devicePixelRatio;") == ratio,
           "device pixel ratio back to %r" % ratio)


def reload_key(sb):
    """Ctrl+R reloads the page: a second /start request and a new page."""
    client, window, agent = start_client(sb)
    focus(sb, window)
    mark = sb.origin.mark()
    marka = sb.origin.agent_mark()
    sb.key("ctrl+r")
    sb.origin.wait_request(15, "GET /start again after Ctrl+R", since=mark, path="/start")
    again = sb.origin.wait_agent(15, "/start reloaded", since_agent=marka, path="/start")
    expect(again.id != agent.id, "a new page")
    expect(not sb.origin.requests(path="/favicon.ico", since=mark),
           "a reload is not a new probe (the loading page does not come back)")


def full_screen_key(sb):
    """F11 toggles full screen: the page then covers the screen, and F11 again restores."""
    client, window, agent = start_client(sb)
    focus(sb, window)
    size = "return [window.innerWidth, window.innerHeight, screen.width, screen.height];"
    before = sb.origin.value(agent, size)
    expect(before[0] < before[2] or before[1] < before[3], "not full screen at start %r" %
           before)
    sb.key("F11")
    wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in sb.wm_state(window), 10,
             lambda: "F11: the window full screen; _NET_WM_STATE %s" % sb.wm_state(window))
    wait_for(lambda: sb.geometry(window)[2:] == (1920, 1080), 10,
             lambda: "the window to cover the screen: %r" % (sb.geometry(window),))
    # The page spans the screen's width; the menu bar stays above it.
    full = wait_for(lambda: (lambda s: s if s[0] == s[2] and s[1] > before[1] else None)(
        sb.origin.value(agent, size)), 10,
        lambda: "the page to span the screen: %r" % sb.origin.value(agent, size))
    expect(full[2:] == [1920, 1080], "screen size %r" % full)
    expect(full[3] - full[1] <= 40, "page height %r on a %r screen: only the menu bar above "
           "it" % (full[1], full[3]))
    focus(sb, window)
    sb.key("F11")
    wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in sb.wm_state(window), 10,
             lambda: "F11 again: full screen off; _NET_WM_STATE %s" % sb.wm_state(window))
    wait_for(lambda: sb.origin.value(agent, size) == before, 10,
             lambda: "the page size back to %r: %r" % (before, sb.origin.value(agent, size)))


SCENARIOS = [sandbox_ready, hand_over_and_history, offline_then_try_again, offline_after_timeout,
             try_again_during_probe, zoom_keys, reload_key, full_screen_key]
