"""The client keeps its own hand on the page: a page stuck in an endless script, a page whose
web process crashes on every load and a server that accepts and never answers leave the person
at the window a way on, in bounded time."""

import os
import signal
import time

from harness.sandbox import wait_for
from scenarios.common import (TEAL, choose_menu, expect, focus, offline_button, screen_rgb,
                              second_launch, start_client, web_processes)

# The page's main thread never comes back (queued without waiting: it never answers).
ENDLESS = "for (;;) {}"


def figure(sb, text):
    """A measured figure, kept with the artifacts for the note."""
    with open(os.path.join(sb.artifacts, "figures.txt"), "a") as f:
        f.write(text + "\n")
    print("  figure: " + text, flush=True)


def prompts(client, window):
    """The client's visible windows other than the main window (the "not responding" prompt)."""
    return [w for w in client.windows() if w != window]


def window_name(sb, window):
    return sb.xdotool("getwindowname", window, check=False).strip()


def stick(sb, agent):
    sb.origin.fire(agent, ENDLESS)
    time.sleep(1)


def poke(sb, window):
    """A click into the page: the engine sends it to the web process and times its answer."""
    x, y, w, h = sb.geometry(window)
    sb.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)


def wait_gone(pids, timeout, describe):
    def gone():
        return all(not os.path.exists("/proc/%d" % p) or _zombie(p) for p in pids)
    wait_for(gone, timeout, describe)


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# ---- a page stuck in an endless script ------------------------------------------------------

def stuck_page_prompt(sb):
    """The engine finds the page unresponsive (after a click into it): a few seconds later a
    native prompt, "Corvala is not responding", comes over the window. Wait closes it and it
    comes back while the page stays stuck; Reload ends the stuck web process and loads the
    page again."""
    client, window, agent = start_client(sb)
    old = web_processes(client)
    stick(sb, agent)
    focus(sb, window)
    began = time.monotonic()
    poke(sb, window)
    prompt = wait_for(lambda: prompts(client, window), 15,
                      "the not-responding prompt over the stuck page")[0]
    figure(sb, "stuck page: click -> prompt %.1f s" % (time.monotonic() - began))
    time.sleep(0.5)
    sb.screenshot("stuck-prompt")
    expect(window_name(sb, prompt) == "Corvala", "the prompt's title: %r" %
           window_name(sb, prompt))
    expect("the page has not run a script for 3000 ms" in client.stderr() or
           "the page has stopped responding" in client.stderr(), "said on stderr")

    # Wait: the prompt goes, the page is left alone, and the prompt comes back.
    sb.key("alt+w")
    wait_for(lambda: not prompts(client, window), 5, "the prompt to close on Wait")
    sb.screenshot("stuck-after-wait")
    expect(set(old) <= set(web_processes(client)), "Wait leaves the web process alone")
    again = wait_for(lambda: prompts(client, window), 20,
                     "the prompt again while the page stays stuck")

    # Reload: the stuck web process ends and the page loads again.
    marka = sb.origin.agent_mark()
    sb.xdotool("windowactivate", "--sync", again[0], check=False)
    began = time.monotonic()
    sb.key("alt+r")
    sb.start_page(client, 20, since_agent=marka)
    figure(sb, "stuck page: prompt Reload -> page again %.1f s" % (time.monotonic() - began))
    wait_gone(old, 5, "the stuck web process to end")
    expect(not prompts(client, window), "no prompt once the page answers")
    time.sleep(1)
    sb.screenshot("stuck-reloaded")
    expect(client.running(), "the client still runs")


def stuck_page_reload_menu_and_link(sb):
    """Reload (Ctrl+R), a Go menu destination and a deep link work while the page is stuck and
    nothing has told the engine yet: the page does not take the script within a few seconds, so
    the engine ends its web process and loads the address itself."""
    client, window, agent = start_client(sb)
    steps = (
        ("ctrl+r", "/start", lambda: sb.key("ctrl+r")),
        ("Go > Studio", "/studio", lambda: choose_menu(sb, window, "Go", "Studio")),
        ("corvala://p/dashboard?tab=saves", "/dashboard",
         lambda: second_launch(sb, "corvala://p/dashboard?tab=saves")),
    )
    for name, path, act in steps:
        stuck = web_processes(client)
        stick(sb, agent)
        focus(sb, window)
        marka = sb.origin.agent_mark()
        began = time.monotonic()
        act()
        agent = sb.origin.wait_agent(20, "%s while the page is stuck" % name, since_agent=marka,
                                     path=path, host="corvala.app", top=True)
        figure(sb, "stuck page: %s -> %s loaded %.1f s" % (name, path,
                                                            time.monotonic() - began))
        wait_gone(stuck, 5, "the stuck web process to end (%s)" % name)
    expect(agent.info["search"] == "?tab=saves", "the whole link: %r" % agent.info)
    expect(client.stderr().count("the page does not respond") == 3,
           "each take-over said once: %r" % client.stderr()[-1500:])
    sb.screenshot("stuck-link-loaded")


def responsive_page_keeps_its_unload_guard(sb):
    """A page that answers gets the menu's Reload as its own script: its "leave this page?"
    guard still asks, and the client ends nothing while the person decides."""
    client, window, agent = start_client(sb)
    sb.origin.value(agent, "window.onbeforeunload = function (e) { e.preventDefault(); "
                           "e.returnValue = 'unsaved'; return 'unsaved'; }; return 1;")
    focus(sb, window)
    poke(sb, window)  # the guard needs the page to have seen the person
    time.sleep(0.5)
    pids = web_processes(client)
    marka = sb.origin.agent_mark()
    sb.key("ctrl+r")
    time.sleep(6)  # past the time the client gives a script
    sb.screenshot("unload-guard")
    expect(sb.origin.agent_mark() == marka, "the page was not reloaded behind its guard")
    expect(web_processes(client) == pids, "the web process was left alone")
    expect("the page does not respond" not in client.stderr(), "no take-over: %r" %
           client.stderr()[-800:])
    sb.key("Return")  # leave the page: the guard's default
    sb.start_page(client, 20, since_agent=marka)


def exit_with_stuck_page(sb):
    """The client ends (SIGTERM, the normal exit) while its page is stuck: its web processes end
    with it."""
    client, window, agent = start_client(sb)
    stick(sb, agent)
    pids = web_processes(client)
    expect(pids, "a web process")
    os.kill(client.pid, signal.SIGTERM)
    client.wait_exit(10, "the client to exit")
    ended = time.monotonic()
    wait_gone(pids, 5, "the web processes to end with the client")
    figure(sb, "stuck page: client exit -> web processes gone %.2f s" % (
        time.monotonic() - ended))


# ---- a page that crashes on every load ------------------------------------------------------

def crash_loop(sb):
    """The web process dies on every load: the client reloads it twice more by itself, then
    stops and shows its crash panel at the address; Try again loads the page once more."""
    client, window, agent = start_client(sb)
    began = time.monotonic()
    for crash in range(3):
        pids = web_processes(client)
        expect(pids, "a web process to crash (%d)" % crash)
        marka = sb.origin.agent_mark()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        if crash < 2:
            sb.start_page(client, 20, since_agent=marka)
    button = wait_for(lambda: offline_button(sb, "crash-panel-check"), 10,
                      "the crash panel (logo and Try again)")
    figure(sb, "crash loop: first crash -> crash panel %.1f s, after 3 crashes" % (
        time.monotonic() - began))
    sb.screenshot("crash-panel")
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    time.sleep(5)
    expect(not sb.origin.requests(path="/start", since=mark) and
           sb.origin.agent_mark() == marka, "no reload after the panel")
    expect("not reloading https://corvala.app/start" in client.stderr(),
           "said on stderr: %r" % client.stderr()[-800:])
    top, bottom, left, right = button
    sb.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", 1)
    again = sb.start_page(client, 20, since_agent=marka)
    # The panel took an entry of its own (the engine's new web process had no page to replace);
    # Try again loads the address in that entry.
    expect(again.info["historyLength"] <= 2, "Try again added no history entry: %r" %
           again.info["historyLength"])


# ---- loads that never commit ----------------------------------------------------------------

def progress_line(sb, window, name):
    """Whether a thin teal line spans the top of the web view (below the menu bar)."""
    w, h, data = screen_rgb(sb, name)
    x, y, width, height = sb.geometry(window)
    for row in range(y, min(y + 80, h)):
        run = 0
        for col in range(x + 10, min(x + width - 10, w)):
            r, g, b = data[(row * w + col) * 3:(row * w + col) * 3 + 3]
            if abs(r - TEAL[0]) < 24 and abs(g - TEAL[1]) < 24 and abs(b - TEAL[2]) < 24:
                run += 1
        if run >= 40:
            return row
    return None


def stalled_reload(sb):
    """The origin accepts and never answers; Ctrl+R: the window shows it is working at once,
    and after the bound the load stops and the offline page stands at the address."""
    client, window, agent = start_client(sb)
    time.sleep(1)
    expect(progress_line(sb, window, "no-progress") is None, "no progress line on a loaded page")
    sb.origin.rules["/start"] = {"delay": 120}
    focus(sb, window)
    began = time.monotonic()
    sb.key("ctrl+r")
    row = wait_for(lambda: progress_line(sb, window, "stalled-progress"), 5,
                   "the progress line while the reload is pending")
    figure(sb, "stalled reload: Ctrl+R -> progress line %.1f s" % (time.monotonic() - began))
    wait_offline = wait_for(lambda: offline_button(sb, "stalled-offline"), 45,
                            "the offline page in place of the stalled reload", interval=1)
    figure(sb, "stalled reload: Ctrl+R -> offline page %.1f s" % (time.monotonic() - began))
    expect(wait_offline and row is not None, "seen")
    expect("https://corvala.app/start sent nothing within 30 s" in client.stderr(),
           "said on stderr: %r" % client.stderr()[-800:])
    expect(progress_line(sb, window, "stalled-offline-no-line") is None,
           "no progress line once the offline page shows")
    sb.origin.rules.clear()
    marka = sb.origin.agent_mark()
    focus(sb, window)
    sb.key("ctrl+r")
    sb.start_page(client, 20, since_agent=marka)


def stalled_start(sb):
    """A server that accepts the start page's request and never answers: the loading page's
    probe gets through, the hand-over to /start hangs, and after the bound the offline page
    stands at /start."""
    sb.start()
    sb.origin.rules["/start"] = {"delay": 120}
    mark = sb.origin.mark()
    client = sb.launch()
    began = time.monotonic()
    window = client.wait_window(40)
    sb.origin.wait_request(20, "the hand-over's request", since=mark, path="/start")
    wait_for(lambda: progress_line(sb, window, "start-progress"), 5,
             "the progress line while /start is pending")
    wait_for(lambda: offline_button(sb, "start-offline"), 45,
             "the offline page in place of the stalled start page", interval=1)
    figure(sb, "stalled start: launch -> offline page %.1f s" % (time.monotonic() - began))
    sb.screenshot("start-offline")


SCENARIOS = [stuck_page_prompt, stuck_page_reload_menu_and_link,
             responsive_page_keeps_its_unload_guard, exit_with_stuck_page, crash_loop,
             stalled_reload, stalled_start]
