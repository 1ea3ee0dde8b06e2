"""The page-call path under attack: who is heard at all, what a refused caller can read, long
calls, and how event payloads reach the page. Each scenario is the attack; it asserts the
sound behaviour."""

import html
import json
import threading
import time
import urllib.parse

from harness import pages
from scenarios.capability import framed_evil_page, goto
from scenarios.common import expect, start_client

CALL_HEADER = "Corvala-Call"

# Sends `calls` ([cmd, args]) the way a page without the bridge can, by fetch and by XHR, and
# records what it could read of each answer.
RAW_CALLS_JS = r"""
  var calls = %s;
  var out = [];
  for (const [cmd, args] of calls) {
    var call = JSON.stringify({cmd: cmd, args: args});
    try {
      var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                        headers: {"Corvala-Call": call}});
      out.push({cmd: cmd, via: "fetch", status: r.status, text: await r.text()});
    } catch (e) { out.push({cmd: cmd, via: "fetch", error: String(e)}); }
    out.push(await new Promise((resolve) => {
      var x = new XMLHttpRequest();
      x.open("POST", "corvala-ipc://localhost/");
      x.setRequestHeader("Corvala-Call", call);
      x.onload = () => resolve({cmd: cmd, via: "xhr", status: x.status, text: x.responseText});
      x.onerror = () => resolve({cmd: cmd, via: "xhr", error: "error", status: x.status,
                                 text: x.responseText});
      x.send();
    }));
  }
  return out;"""

PROBE_CALLS = [["plugin:app|version", {}], ["plugin:no-such|command", {}],
               ["plugin:notification|notify", {"options": {"title": "clickjacked"}}],
               ["plugin:clipboard-manager|read_text", {}],
               ["set_export_progress", {"progress": 0.5}]]


def unreadable(answers, who):
    """Every answer failed as a network error: nothing of it could be read."""
    for a in answers:
        expect("error" in a and not a.get("text") and not a.get("status"),
               "%s: the %s answer to %s was readable: %r" % (who, a["via"], a["cmd"], a))


def raw_calls(sb, agent, calls=PROBE_CALLS):
    return sb.origin.value(agent, RAW_CALLS_JS % json.dumps(calls), timeout=60)


def no_effects(sb, bus_mark, who):
    since = sb.bus_log.records()[bus_mark:]
    expect(not [r for r in since if r.get("call") == "Notify"],
           "%s: no notification was shown: %r" % (who, since))
    expect(not [r for r in since if r.get("peer") == "launcher"],
           "%s: no progress reached the bus: %r" % (who, since))


def framed_product_page(sb):
    """An external page frames https://corvala.app: the framed product page is not heard
    (notify and read_text fail unreadably, nothing reaches the desktop), nor is the external
    top page through its own bridge object; once the window shows a product page again, its
    calls go through."""
    client, window, agent = start_client(sb)
    sb.origin.extra_pages["/framer"] = pages.iframe_host("https://corvala.app/framed")
    bus_mark = sb.bus_log.mark()
    marka = sb.origin.agent_mark()
    top = goto(sb, agent, "https://example.com/framer")
    framed = sb.origin.wait_agent(20, "the framed corvala.app page", since_agent=marka,
                                  host="corvala.app", path="/framed", top=False)
    unreadable(raw_calls(sb, framed), "corvala.app framed by example.com")
    expect(top.info["api"], "the external top page has the bridge object")
    res = sb.origin.invoke(top, "plugin:notification|notify",
                           {"options": {"title": "from the framer"}})
    expect(not res["ok"] and "not allowed" in str(res.get("error")),
           "the external top page is refused: %r" % res)
    time.sleep(1)
    sb.screenshot("framed_product_page")
    no_effects(sb, bus_mark, "framed product page")
    expect(client.running(), "the client survived")
    home = goto(sb, top, "https://corvala.app/back-home")
    res = sb.origin.invoke(home, "plugin:app|version")
    expect(res["ok"] and res["value"] == "1.1.0", "a product top page is heard again: %r" % res)


SANDBOXED_HOST = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>E2E sandbox host</title></head>
<body><p>sandbox host</p>
<iframe sandbox="allow-scripts" srcdoc="%s"></iframe>
<iframe src="data:text/html,%s"></iframe>
</body></html>
"""

# Runs in an opaque-origin frame (a sandboxed srcdoc, a data: document), where the page agent
# cannot poll its origin: it tries the calls and reports to the origin with a simple POST
# (sent even though its answer cannot be read).
OPAQUE_FRAME_JS = r"""
(async function () {
  var out = [];
  for (const cmd of ["plugin:app|version", "plugin:no-such|command"]) {
    try {
      var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
          headers: {"Corvala-Call": JSON.stringify({cmd: cmd, args: {}})}});
      out.push({cmd: cmd, status: r.status, text: await r.text()});
    } catch (e) { out.push({cmd: cmd, error: String(e)}); }
  }
  fetch("https://corvala.app/opaque-report?who=WHO", {method: "POST", mode: "no-cors",
                                                      body: JSON.stringify(out)});
})();
"""


def opaque_frame_html(who):
    script = "<script>%s</script>" % OPAQUE_FRAME_JS.replace("WHO", who)
    return script


def refused_answers_unreadable(sb):
    """A cross-origin frame, a sandboxed frame and a data: frame (Origin "null") and an
    external top page call the scheme by fetch and XHR: each answer fails as a network error,
    so none of them learns whether a command exists. The product page still reads its
    answers."""
    client, window, agent = start_client(sb)
    sb.origin.extra_pages["/frame-host"] = pages.iframe_host("https://evil.corvala.app/frame")
    sb.origin.extra_pages["/opaque-host"] = SANDBOXED_HOST % (
        html.escape(opaque_frame_html("sandboxed")),
        urllib.parse.quote(opaque_frame_html("data")))
    bus_mark = sb.bus_log.mark()
    marka = sb.origin.agent_mark()
    host = goto(sb, agent, "https://corvala.app/frame-host")
    frame = sb.origin.wait_agent(20, "the evil.corvala.app iframe", since_agent=marka,
                                 host="evil.corvala.app", top=False)
    unreadable(raw_calls(sb, frame), "evil.corvala.app frame")
    answers = raw_calls(sb, host, PROBE_CALLS[:2])
    for a in answers:
        body = json.loads(a["text"]) if a.get("text") else {}
        expect(a.get("status") == 200 and "ok" in body,
               "the product page reads its %s answer to %s: %r" % (a["via"], a["cmd"], a))
    expect([json.loads(a["text"]).get("error") for a in answers
            if a["cmd"] == "plugin:no-such|command"] ==
           ["command plugin:no-such|command not allowed by the capability"] * 2,
           "the product page is told what is wrong: %r" % answers)

    mark = sb.origin.mark()
    opaque_host = goto(sb, host, "https://corvala.app/opaque-host")
    for who in ("sandboxed", "data"):
        req = sb.origin.wait_request(20, "the %s frame's report" % who, since=mark,
                                     path="/opaque-report", pred=lambda r, w=who:
                                     ("who=" + w) in r.query)
        report = json.loads(req.body)
        sb.origin.note("%s frame: %s" % (who, req.body))
        expect(req.origin == "null", "the %s frame has an opaque origin: %r" % (who, req))
        expect(len(report) == 2 and all("error" in a and "text" not in a for a in report),
               "the %s frame read nothing: %r" % (who, report))

    external = goto(sb, opaque_host, "https://example.com/external")
    unreadable(raw_calls(sb, external), "external top page")
    time.sleep(1)
    no_effects(sb, bus_mark, "refused callers")
    expect(client.running(), "the client survived")


LONG_CALLS_JS = r"""
  var send = (call) => fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                         headers: {"Corvala-Call": call}})
      .then((r) => r.text(), (e) => "fetch failed: " + String(e));
  var order = [];
  var image = JSON.stringify({cmd: "plugin:image|new", args: {width: 1024, height: 1024,
                                                               rgba: new Array(1024 * 1024 * 4).fill(255)}});
  var tooLong = JSON.stringify({cmd: "plugin:app|version",
                                args: {x: "y".repeat(21 * 1024 * 1024)}});
  var big = send(image).then((t) => { order.push("image"); return t; });
  var small = send(JSON.stringify({cmd: "plugin:app|version", args: {}}))
      .then((t) => { order.push("version"); return t; });
  var answers = await Promise.all([big, small, send(tooLong)]);
  var rid = JSON.parse(answers[0]).value;
  var size = await window.__CORVALA__.image.size({rid: rid});
  var pixels = await window.__CORVALA__.image.rgba({rid: rid});
  return {answers: answers, order: order, size: size, pixels: pixels.length,
          white: pixels.every((v) => v === 255)};"""

LONG_REFUSED_JS = r"""
  var call = JSON.stringify({cmd: "plugin:app|version", args: {x: new Array(8 * 1024 * 1024).fill(1)}});
  try {
    var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                      headers: {"Corvala-Call": call}});
    return {status: r.status, text: await r.text()};
  } catch (e) { return {error: String(e), chars: call.length}; }"""


def long_calls(sb):
    """A cross-origin frame sends 16 MiB calls: refused unreadably and the client goes on. The
    product page sends the biggest call it makes (a 1024 x 1024 image) and a small call right
    after it: both are answered, in the order sent, the image is there and its pixels come
    back whole; a call over the bound is refused with "request too large"."""
    client, window, agent = start_client(sb)
    host, frame = framed_evil_page(sb, agent)
    for i in range(3):
        res = sb.origin.value(frame, LONG_REFUSED_JS, timeout=60)
        expect("error" in res and res.get("chars", 0) > 16 * 1024 * 1024,
               "the frame's long call %d failed unreadably: %r" % (i, res))
    expect(client.running(), "the client survived the frame's long calls")
    res = sb.origin.value(host, LONG_CALLS_JS, timeout=90)
    image, version, too_long = [json.loads(t) for t in res["answers"]]
    expect(image.get("ok") is True and isinstance(image.get("value"), int),
           "the image call went through: %r" % image)
    expect(version == {"ok": True, "value": "1.1.0"}, "the small call went through: %r" % version)
    expect(res["order"] == ["image", "version"], "answered in the order sent: %r" % res["order"])
    expect(res["size"] == {"width": 1024, "height": 1024}, "the image is there: %r" % res)
    expect(res["pixels"] == 1024 * 1024 * 4 and res["white"],
           "its pixels come back whole (the longest answer): %r" % {k: res[k] for k in
                                                                   ("pixels", "white")})
    expect(too_long.get("ok") is False and "request too large" in too_long.get("error", ""),
           "a call over the bound is refused: %r" % too_long)
    expect(client.running(), "the client survived")


# 150 calls of 20 MiB at once, from a frame the client does not hear: half with the call in
# the page-call header, half in a plain POST body (no preflight). What each fetch ended in.
REFUSED_FLOOD_JS = r"""
  var big = "x".repeat(20 * 1024 * 1024 - 64);
  var header = JSON.stringify({cmd: "plugin:app|version", args: {x: big}});
  var jobs = [];
  for (var i = 0; i < 150; i++) {
    var init = i % 2 ? {method: "POST", cache: "no-store", headers: {"Corvala-Call": header}}
                     : {method: "POST", cache: "no-store", mode: "no-cors", body: header};
    jobs.push(fetch("corvala-ipc://localhost/" + i, init).then((r) => "answered " + r.status,
                                                               (e) => "failed"));
  }
  var out = {};
  for (var r of await Promise.all(jobs)) out[r] = (out[r] || 0) + 1;
  return out;"""

# 40 calls of 19 MiB at once from the product page: through the bridge (%s is "bridge") or by
# fetch past it ("raw"). What each was answered.
PRODUCT_FLOOD_JS = r"""
  var big = "y".repeat(19 * 1024 * 1024 - 64);
  var call = JSON.stringify({cmd: "plugin:app|version", args: {x: big}});
  var jobs = [];
  for (var i = 0; i < 40; i++) {
    if ("%s" === "bridge") {
      jobs.push(window.__CORVALA__.core.invoke("plugin:app|version", {x: big})
          .then((v) => "ok " + v, (e) => "error " + e));
    } else {
      jobs.push(fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                   headers: {"Corvala-Call": call}})
          .then((r) => r.json()).then((a) => a.ok ? "ok " + a.value : "error " + a.error,
                                      (e) => "failed " + e));
    }
  }
  var out = {};
  for (var r of await Promise.all(jobs)) out[r] = (out[r] || 0) + 1;
  return out;"""


def rss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Rss:"):
                return int(line.split()[1])
    return 0


class Peak(threading.Thread):
    """The largest resident size of a process, sampled every 10 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, rss_kib(pid), threading.Event()

    def run(self):
        while not self.done.wait(0.01):
            try:
                self.peak = max(self.peak, rss_kib(self.pid))
            except OSError:
                return

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


def flood(sb, client, agent, script, idle_kib):
    peak = Peak(client.pid)
    peak.start()
    try:
        answers = sb.origin.value(agent, script, timeout=240)
    finally:
        top = peak.stop()
    grew = (top - idle_kib) / 1024.0
    return answers, grew


def floods_of_long_calls(sb):
    """A refused frame sends 150 calls of 20 MiB at once: they never reach the client (each
    fails unreadably in the page) and its UI process stays within 256 MiB of its idle size.
    The product page sends 40 calls of 19 MiB at once through the bridge: every one is
    answered, one after the other, within the same bound. Sent past the bridge, the calls
    beyond what the client reads at once get a clear error, and the client goes on."""
    client, window, agent = start_client(sb)
    host, frame = framed_evil_page(sb, agent)
    time.sleep(2)
    idle = rss_kib(client.pid)
    answers, grew = flood(sb, client, frame, REFUSED_FLOOD_JS, idle)
    sb.origin.note("refused frame, 150 x 20 MiB: %r; the UI process grew %.0f MiB over %.0f "
                   "MiB idle" % (answers, grew, idle / 1024.0))
    expect(answers == {"failed": 150}, "every call of the frame failed unreadably: %r" % answers)
    expect(grew < 256, "the UI process grew %.0f MiB under the frame's flood" % grew)
    expect(client.running(), "the client survived the frame's flood")

    time.sleep(2)
    idle = rss_kib(client.pid)
    answers, grew = flood(sb, client, host, PRODUCT_FLOOD_JS % "bridge", idle)
    sb.origin.note("product page, 40 x 19 MiB through the bridge: %r; the UI process grew "
                   "%.0f MiB over %.0f MiB idle" % (answers, grew, idle / 1024.0))
    expect(answers == {"ok 1.1.0": 40}, "every call of the product page was answered: %r" %
           answers)
    expect(grew < 256, "the UI process grew %.0f MiB under the product page's flood" % grew)

    time.sleep(2)
    idle = rss_kib(client.pid)
    answers, grew = flood(sb, client, host, PRODUCT_FLOOD_JS % "raw", idle)
    sb.origin.note("product page, 40 x 19 MiB past the bridge: %r; the UI process grew %.0f "
                   "MiB over %.0f MiB idle" % (answers, grew, idle / 1024.0))
    too_many = [k for k in answers if k.startswith("error too many long calls at once")]
    expect(set(answers) <= {"ok 1.1.0"} | set(too_many) and too_many,
           "answered, or refused with a clear error: %r" % answers)
    res = sb.origin.invoke(host, "plugin:app|version")
    expect(res["ok"] and res["value"] == "1.1.0", "the page is heard after it: %r" % res)
    expect(client.running(), "the client survived")


EVENTS_JS = r"""
  var got = [];
  var api = window.__CORVALA__;
  var unlisten = await api.event.listen("payload-check", (e) => got.push(e.payload));
  var sent = JSON.parse('{"__proto__": {"polluted": true}, "a": [1, "\u2028</script>"]}');
  await api.event.emit("payload-check", sent);
  for (var i = 0; i < 50 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 100));
  var p = got[0];
  var own = p === undefined ? undefined : Object.getOwnPropertyDescriptor(p, "__proto__");
  var out = {
    count: got.length,
    ownProto: p !== undefined && Object.prototype.hasOwnProperty.call(p, "__proto__"),
    protoValue: own ? JSON.stringify(own.value) : null,
    prototypeIsObject: p !== undefined && Object.getPrototypeOf(p) === Object.prototype,
    polluted: p !== undefined && (p.polluted !== undefined || {}.polluted !== undefined),
    a: p && p.a,
  };
  try {
    await api.event.emit("payload-check", "\ud800");
    out.lone = "accepted";
  } catch (e) { out.lone = String(e); }
  await unlisten();
  return out;"""


def event_payloads_as_json(sb):
    """A page emits {"__proto__": {...}} and a lone surrogate to its own listener: the payload
    arrives with "__proto__" as an own key and an ordinary prototype, as JSON.parse reads it;
    the lone surrogate is refused as not valid Unicode."""
    client, window, agent = start_client(sb)
    res = sb.origin.value(agent, EVENTS_JS, timeout=30)
    sb.origin.note("payloads: %s" % json.dumps(res))
    expect(res["count"] == 1, "the event arrived once: %r" % res)
    expect(res["ownProto"] and res["prototypeIsObject"] and not res["polluted"],
           "__proto__ is an own key, the prototype untouched: %r" % res)
    expect(res["protoValue"] == '{"polluted":true}', "its value arrived: %r" % res)
    expect(res["a"] == [1, "\u2028</script>"], "the rest arrived: %r" % res)
    expect("not valid Unicode" in res["lone"], "a lone surrogate is refused clearly: %r" % res)
    expect(client.running(), "the client survived")


SCENARIOS = [framed_product_page, refused_answers_unreadable, long_calls,
             event_payloads_as_json, floods_of_long_calls]
