"""The clipboard's text through the page API, against another X client owning the clipboard:
one that answers, and one that never does. The window never waits for another program: while
a read waits, other calls, the menu and the window go on, Exit ends the client, and the read
is refused after its bound; a page that goes before its read is answered takes the read with
it."""

import json
import os
import subprocess
import time

from harness.sandbox import Failure, wait_for
from scenarios.common import choose_menu, expect, start_client

READ = "plugin:clipboard-manager|read_text"
WRITE = "plugin:clipboard-manager|write_text"
NO_ANSWER = "the clipboard's owner did not answer"
# The client gives up on the owner after 3 s; the scenarios wait for that with room to spare.
BOUND = 3


class Owner:
    """selection_owner: owns a selection, answering with `text` or, with text None, never."""

    def __init__(self, sb, text=None, selection="CLIPBOARD"):
        path = os.environ.get("CORVALA_E2E_SELECTION_OWNER", "")
        if not path or not os.access(path, os.X_OK):
            raise Failure("the selection_owner helper is not built "
                          "(CORVALA_E2E_SELECTION_OWNER=%r)" % path)
        args = [path, "--selection", selection] + (["--hang"] if text is None else [text])
        self.proc = subprocess.Popen(args, env=sb.xenv(), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "owned":
            self.end()
            raise Failure("the helper owns %s: %r" % (selection, line))

    def wait_request(self):
        """The target of the next conversion the owner is asked for (the helper prints one
        line per request; it is asked within moments or the group's timeout ends it)."""
        line = self.proc.stdout.readline().strip()
        if not line.startswith("request "):
            raise Failure("the client asks the owner for the clipboard: %r" % line)
        return line.split(" ", 1)[1]

    def end(self):
        self.proc.kill()
        self.proc.wait()


def start_call(sb, agent, slot, cmd, args=None):
    """Starts a page call without waiting for it: window[slot] gets {done, ok, value or
    error, ms} once it is answered."""
    sb.origin.value(agent, """
      const rec = window[%s] = {done: false, t0: performance.now()};
      window.__CORVALA__.core.invoke(%s, %s).then(
        v => Object.assign(rec, {ok: true, value: v}),
        e => Object.assign(rec, {ok: false, error: String(e)})
      ).finally(() => Object.assign(rec, {done: true, ms: performance.now() - rec.t0}));
      return true;""" % (json.dumps(slot), json.dumps(cmd), json.dumps(args or {})))


def start_read(sb, agent, slot):
    start_call(sb, agent, slot, READ)


def read_state(sb, agent, slot):
    return sb.origin.value(agent, "return window[%r];" % slot)


def ordinary_text_round_trip(sb):
    """An empty clipboard reads as ""; another program's text reads as it is; text the page
    writes reads back, and another program then asking for it gets it."""
    client, window, agent = start_client(sb)
    res = sb.origin.invoke(agent, READ)
    expect(res == {"ok": True, "value": ""} or res.get("value") == "",
           "an empty clipboard reads as \"\": %r" % res)
    text = "h\u00e9llo \u2713 line"
    owner = Owner(sb, text)
    try:
        res = sb.origin.invoke(agent, READ)
        expect(res.get("ok") and res.get("value") == text,
               "another program's text reads as it is: %r" % res)
        expect(owner.proc.poll() is None, "the owner still runs")
    finally:
        owner.end()
    for written in ("plain", "two\nlines \u2713", ""):
        res = sb.origin.invoke(agent, WRITE, {"text": written})
        expect(res.get("ok"), "write_text %r: %r" % (written, res))
        res = sb.origin.invoke(agent, READ)
        expect(res.get("ok") and res.get("value") == written,
               "%r reads back: %r" % (written, res))
    res = sb.origin.invoke(agent, WRITE, {})
    expect(not res.get("ok") and "invalid args `text`" in res.get("error", ""),
           "write_text without text is refused: %r" % res)
    expect(client.running(), "the client runs")


def hung_owner_does_not_hold_the_window(sb):
    """A program owns the clipboard and never answers. read_text waits for it without holding
    anything else: a page call started after it is answered first, a menu item chosen after it
    reaches the page first, the window draws; the read is then refused with a clear error
    after its bound, and so is the next one. The page's text written later reads back."""
    client, window, agent = start_client(sb)
    owner = Owner(sb)
    try:
        started = time.monotonic()
        start_read(sb, agent, "__read1")
        target = owner.wait_request()
        print("hung owner: asked for %s %.2f s after the call" % (
            target, time.monotonic() - started))
        t0 = time.monotonic()
        res = sb.origin.invoke(agent, "plugin:app|version", timeout=BOUND + 10)
        other = time.monotonic() - t0
        state = read_state(sb, agent, "__read1")
        print("hung owner: plugin:app|version answered in %.2f s, the read done: %r" % (
            other, state.get("done")))
        expect(res.get("ok") and res.get("value") == "1.1.0", "version answers: %r" % res)
        expect(not state.get("done"),
               "another call answers while the read still waits (answered in %.2f s; the "
               "read: %r)" % (other, state))
        choose_menu(sb, window, "File", "Start / Stop Recording")
        sb.origin.wait_events(agent, 1, BOUND + 10, "record-toggle from the menu item")
        menu_at = time.monotonic() - started
        state = read_state(sb, agent, "__read1")
        print("hung owner: the menu item reached the page %.2f s after the read, which is "
              "done: %r" % (menu_at, state.get("done")))
        expect(not state.get("done"), "the menu works while the read waits: %r" % state)
        sb.screenshot("hung-owner-waiting")
        state = wait_for(lambda: (lambda s: s if s.get("done") else None)(
            read_state(sb, agent, "__read1")), BOUND + 10,
            "the waiting read to be answered")
        print("hung owner: the read answered after %.0f ms: %r" % (state["ms"], state))
        expect(not state["ok"] and NO_ANSWER in state["error"],
               "the read is refused naming the owner: %r" % state)
        expect(state["ms"] >= (BOUND - 0.5) * 1000,
               "the owner is given its %d s: answered after %.0f ms" % (BOUND, state["ms"]))
        sb.screenshot("hung-owner-refused")
        res = sb.origin.invoke(agent, READ, timeout=BOUND + 10)
        expect(not res.get("ok") and NO_ANSWER in res.get("error", ""),
               "the next read is refused the same way: %r" % res)
        res = sb.origin.invoke(agent, WRITE, {"text": "mine now"})
        expect(res.get("ok"), "write_text while the owner hangs: %r" % res)
        res = sb.origin.invoke(agent, READ)
        expect(res.get("ok") and res.get("value") == "mine now",
               "the page's own text reads back: %r" % res)
    finally:
        owner.end()
    expect(client.running(), "the client runs")
    expect("CRITICAL" not in client.stderr(), "no critical warning:\n%s" % client.stderr())


def page_gone_before_the_owner_answers(sb):
    """Reads wait for a hung owner and their page reloads: the new page is not answered for
    them, and it can still call and read once the owner has gone."""
    client, window, agent = start_client(sb)
    owner = Owner(sb)
    try:
        for slot in ("__read1", "__read2", "__read3"):
            start_read(sb, agent, slot)
        owner.wait_request()
        mark = sb.origin.agent_mark()
        sb.origin.fire(agent, "location.reload(); return true;")
        fresh = sb.start_page(client, 30, since_agent=mark)
        time.sleep(BOUND + 1)
        expect(client.running(), "the client outlives the page whose reads waited")
        res = sb.origin.invoke(fresh, "plugin:app|version")
        expect(res.get("ok"), "the new page calls: %r" % res)
        expect(sb.origin.value(fresh, "return typeof window.__read1;") == "undefined",
               "the new page is a new document")
    finally:
        owner.end()
    res = sb.origin.invoke(fresh, READ)
    expect(res.get("ok") and res.get("value") == "",
           "with the owner gone the clipboard reads as \"\": %r" % res)
    expect("CRITICAL" not in client.stderr(), "no critical warning:\n%s" % client.stderr())


def exit_while_a_read_waits(sb):
    """Corvala > Exit while a read waits for a hung owner: the client ends at once, the read
    does not hold it."""
    client, window, agent = start_client(sb)
    owner = Owner(sb)
    try:
        start_read(sb, agent, "__read1")
        owner.wait_request()
        asked = time.monotonic()
        choose_menu(sb, window, "Corvala", "Exit")
        code = client.wait_exit(BOUND + 10, "the client to exit while a read waits")
        print("hung owner: Corvala > Exit ended the client %.2f s later, status %r" % (
            time.monotonic() - asked, code))
        expect(code == 0, "the client exits with 0: %r" % code)
    finally:
        owner.end()


def hung_clipboard_manager_does_not_hold_a_write(sb):
    """A clipboard manager (the owner of CLIPBOARD_MANAGER, which keeps a program's clipboard
    after it exits) that never answers: write_text is answered without waiting for it, and
    the text reads back."""
    client, window, agent = start_client(sb)
    manager = Owner(sb, selection="CLIPBOARD_MANAGER")
    try:
        start_call(sb, agent, "__write", WRITE, {"text": "kept"})
        res = sb.origin.invoke(agent, "plugin:app|version", timeout=20)
        expect(res.get("ok"), "version: %r" % res)
        state = read_state(sb, agent, "__write")
        print("hung clipboard manager: the write done when a later call was answered: %r" %
              state)
        expect(state.get("done") and state.get("ok"),
               "the write is answered before a call made after it: %r" % state)
        res = sb.origin.invoke(agent, READ)
        expect(res.get("ok") and res.get("value") == "kept", "reads back: %r" % res)
    finally:
        manager.end()
    expect(client.running(), "the client runs")


SCENARIOS = [ordinary_text_round_trip, hung_owner_does_not_hold_the_window,
             page_gone_before_the_owner_answers, exit_while_a_read_waits,
             hung_clipboard_manager_does_not_hold_a_write]
