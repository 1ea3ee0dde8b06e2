#!/usr/bin/python3
"""How long one large page call holds the client's UI thread, measured from outside.

  stall.py CLIENT          (run.sh puts this into fresh namespaces first)

A probe thread calls org.freedesktop.Application.ActivateAction on the client's session-bus
object every 2 ms; the client answers it on its UI thread, so the longest probe round trip
while a call is in flight is the longest stall that call caused. Each case is sent from the
page agent after the call text has been built, so building it in the web process is not
counted; the probe runs until the page has its answer (or the fetch failed).
"""

import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from gi.repository import Gio, GLib  # noqa: E402

from harness import pages  # noqa: E402
from harness.sandbox import Sandbox  # noqa: E402
from scenarios.pagecall import (PRODUCT_FLOOD_JS, REFUSED_FLOOD_JS, Peak,  # noqa: E402
                                rss_kib)

APP_ID = "app.corvala.desktop"
APP_PATH = "/app/corvala/desktop"

# Call texts built in the page, posted whole in the page-call header.
SEND_JS = r"""
  var text = %(build)s;
  await new Promise((r) => setTimeout(r, 300));
  var t0 = performance.now();
  var out = {chars: text.length, sent: Date.now()};
  try {
    var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                      headers: {"Corvala-Call": text}});
    out.answer = (await r.text()).slice(0, 200);
  } catch (e) { out.fetch_error = String(e); }
  out.ms = performance.now() - t0;
  return out;"""

# The same through the page bridge, as the product page makes its calls: `build` gives the
# call as an object.
BRIDGE_JS = r"""
  var call = %(build)s;
  var chars = JSON.stringify(call).length;
  await new Promise((r) => setTimeout(r, 300));
  var t0 = performance.now();
  var out = {chars: chars, sent: Date.now()};
  try {
    out.answer = JSON.stringify(await window.__CORVALA__.core.invoke(call.cmd, call.args));
  } catch (e) { out.answer = "error " + String(e).slice(0, 200); }
  out.ms = performance.now() - t0;
  return out;"""

RGBA_1024 = ("JSON.stringify({cmd: 'plugin:image|new', args: {width: 1024, height: 1024, "
             "rgba: new Array(1024 * 1024 * 4).fill(255)}})")
# A small call with the biggest answer: the pixels of a 1024 x 1024 image made beforehand.
RGBA_ANSWER = ("JSON.stringify({cmd: 'plugin:image|rgba', args: {rid: await "
               "window.__CORVALA__.image.new({width: 1024, height: 1024, "
               "rgba: new Array(1024 * 1024 * 4).fill(7)})}})")
HUGE_ARRAY = ("JSON.stringify({cmd: 'plugin:app|version', args: {x: "
              "new Array(16 * 1024 * 1024 - 64).fill(1)}})")  # just under 32 MiB of "1,"


class Probe(threading.Thread):
    def __init__(self, address):
        super().__init__(daemon=True)
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.lock = threading.Lock()
        self.samples = []
        self.stop = False

    def run(self):
        while not self.stop:
            t0, w0 = time.monotonic(), time.time()
            try:
                self.conn.call_sync(APP_ID, APP_PATH, "org.freedesktop.Application",
                                    "ActivateAction", GLib.Variant("(sava{sv})", ("x", [], {})),
                                    None, Gio.DBusCallFlags.NONE, 60000, None)
            except GLib.Error:
                return  # the client or its bus has gone: the measurement is over
            with self.lock:
                self.samples.append((w0, (time.monotonic() - t0) * 1000))
            time.sleep(0.002)

    def worst(self, since):
        """The longest round trip of the probes sent since `since` (wall-clock seconds)."""
        return self.longest(since)[1:]

    def longest(self, since):
        """(when it was sent, how long it took, how many probes) of the longest round trip."""
        with self.lock:
            rows = [(t, ms) for t, ms in self.samples if t >= since]
        t, ms = max(rows, key=lambda row: row[1]) if rows else (since, float("nan"))
        return t, ms, len(rows)


class UiThread(threading.Thread):
    """The client's UI thread's time on a CPU and waiting for one (its schedstat), sampled
    every 5 ms: tells the client's own work in a stall from a machine that gave it no CPU."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.path = "/proc/%d/task/%d/schedstat" % (pid, pid)
        self.rows = []
        self.stop = False

    def run(self):
        while not self.stop:
            try:
                with open(self.path) as f:
                    ran, waited = (int(v) for v in f.read().split()[:2])
            except OSError:
                return
            self.rows.append((time.time(), ran, waited))
            time.sleep(0.005)

    def split(self, start, ms):
        """How long the UI thread ran and waited for a CPU within [start, start + ms]."""
        rows = [r for r in self.rows if start - 0.005 <= r[0] <= start + ms / 1000.0 + 0.005]
        if len(rows) < 2:
            return "too short to split"
        return "ran %.0f ms, waited %.0f ms for a CPU" % ((rows[-1][1] - rows[0][1]) / 1e6,
                                                          (rows[-1][2] - rows[0][2]) / 1e6)


def measure(sb, probe, ui, agent, label, build, runs, script=SEND_JS):
    worst = []
    for i in range(runs):
        res = sb.origin.value(agent, script % {"build": build}, timeout=120)
        time.sleep(0.2)
        at, w, n = probe.longest(res["sent"] / 1000.0)
        worst.append(w)
        print("%-40s run %d: longest UI stall %7.1f ms (%d probes; %s), %d chars, page saw %s "
              "after %.0f ms" % (label, i + 1, w, n, ui.split(at, w), res["chars"],
                                 str(res.get("answer", res.get("fetch_error")))[:80], res["ms"]),
              flush=True)
    print("%-40s median of %d: %.1f ms" % (label, runs, statistics.median(worst)), flush=True)


def measure_flood(sb, probe, ui, client, agent, label, script, runs):
    """A flood of long calls sent at once: the longest UI stall while it lasts and how far
    the UI process's resident size rose above what it was just before."""
    worst, grew = [], []
    for i in range(runs):
        time.sleep(2)
        idle = rss_kib(client.pid)
        peak = Peak(client.pid)
        peak.start()
        since = time.time()
        answers = sb.origin.value(agent, script, timeout=300)
        top = peak.stop()
        time.sleep(0.2)
        at, w, n = probe.longest(since)
        worst.append(w)
        grew.append((top - idle) / 1024.0)
        print("%-40s run %d: longest UI stall %7.1f ms (%d probes; %s), UI resident +%.0f MiB "
              "over %.0f MiB, answers %s" % (label, i + 1, w, n, ui.split(at, w), grew[-1],
                                             idle / 1024.0, json.dumps(answers)[:160]),
              flush=True)
    print("%-40s median of %d: %.1f ms, +%.0f MiB" % (label, runs, statistics.median(worst),
                                                     statistics.median(grew)), flush=True)


def main(client, runs):
    sb = Sandbox("bench-pagecall", client, "/tmp/corvala-bench")
    try:
        sb.start()
        sb.origin.extra_pages["/frame-host"] = pages.iframe_host("https://evil.corvala.app/frame")
        primary = sb.launch(name="primary")
        primary.wait_window(40)
        agent = sb.start_page(primary, 40)
        marka = sb.origin.agent_mark()
        sb.origin.fire(agent, "location.assign('https://corvala.app/frame-host');")
        host = sb.origin.wait_agent(20, "frame host", since_agent=marka, path="/frame-host")
        frame = sb.origin.wait_agent(20, "evil frame", since_agent=marka,
                                     host="evil.corvala.app", top=False)
        probe = Probe(sb.session_address)
        probe.start()
        ui = UiThread(primary.pid)
        ui.start()
        time.sleep(1)
        w, n = probe.worst(time.time() - 1)
        print("idle: longest probe round trip %.1f ms (%d probes)" % (w, n))
        measure(sb, probe, ui, frame, "refused frame, 32 MiB array", HUGE_ARRAY, runs)
        measure(sb, probe, ui, host, "allowed page, 32 MiB array", HUGE_ARRAY, runs)
        measure(sb, probe, ui, host, "allowed page, 1024x1024 RGBA image", RGBA_1024, runs)
        measure(sb, probe, ui, host, "allowed page, pixels of that image", RGBA_ANSWER, runs)
        measure(sb, probe, ui, host, "allowed page, that image by the bridge",
                "JSON.parse(%s)" % RGBA_1024, runs, BRIDGE_JS)
        measure_flood(sb, probe, ui, primary, frame, "refused frame, 150 x 20 MiB at once",
                      REFUSED_FLOOD_JS, runs)
        measure_flood(sb, probe, ui, primary, host, "allowed page, 40 x 19 MiB at once",
                      PRODUCT_FLOOD_JS % "bridge", runs)
        probe.stop = ui.stop = True
        probe.join()
        if not primary.running():
            print("the client ended: %s" % primary.stderr()[-2000:])
    finally:
        sb.close()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 3)
