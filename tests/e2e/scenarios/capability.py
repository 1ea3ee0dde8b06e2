"""Who may call what, on real pages: the capability matrix and the page API commands."""

import json
import time

from harness import pages
from harness.sandbox import wait_for
from scenarios.common import expect, start_client

# The command table the capability opens (125 commands), service by service.
GRANTED = {
    "app": ["version", "name", "identifier", "bundle_type", "register_listener",
            "remove_listener", "supports_multiple_windows", "shell_version"],
    "event": ["listen", "unlisten", "emit", "emit_to"],
    "image": ["new", "from_bytes", "from_path", "rgba", "size"],
    "menu": ["new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
             "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
             "set_text", "is_enabled", "set_enabled", "set_accelerator",
             "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
             "set_checked", "set_icon"],
    "path": ["resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
             "basename", "is_absolute"],
    "resources": ["close"],
    "tray": ["new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
             "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
             "set_icon_with_as_template", "set_show_menu_on_left_click"],
    "webview": ["get_all_webviews", "webview_position", "webview_size",
                "internal_toggle_devtools"],
    "window": ["get_all_windows", "scale_factor", "inner_position", "outer_position",
               "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
               "is_focused", "is_decorated", "is_resizable", "is_maximizable",
               "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
               "current_monitor", "primary_monitor", "monitor_from_point",
               "available_monitors", "cursor_position", "theme", "is_always_on_top",
               "activity_name", "scene_identifier", "internal_toggle_maximize", "maximize",
               "minimize", "unmaximize", "set_focus", "set_fullscreen", "set_title",
               "start_dragging"],
    "autostart": ["enable", "disable", "is_enabled"],
    "clipboard-manager": ["read_text", "write_text"],
    "dialog": ["message", "open", "save"],
    "notification": ["is_permission_granted", "request_permission", "notify",
                     "register_action_types", "register_listener", "cancel", "get_pending",
                     "remove_active", "get_active", "check_permissions", "show", "batch",
                     "list_channels", "delete_channel", "create_channel", "permission_state"],
    "opener": ["open_url", "reveal_item_in_dir"],
}
ALL_GRANTED = ["plugin:%s|%s" % (s, c) for s, names in GRANTED.items() for c in names]
OWN = ["set_export_progress", "clear_export_progress", "prevent_sleep", "allow_sleep"]
CLOSED = ["plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all",
          "plugin:window|set_position", "plugin:window|close", "plugin:window|set_size",
          "plugin:window|hide", "plugin:window|show", "plugin:window|set_always_on_top",
          "plugin:window|create", "plugin:webview|create_webview_window",
          "plugin:deep-link|get_current", "plugin:window-state|save_window_state",
          "plugin:clipboard-manager|clear", "plugin:clipboard-manager|read_image",
          "plugin:opener|open_path", "plugin:shell|execute"]

ALLOWED_PAGES = ["https://corvala.app/deep/path/page?query=1&b=2#fragment",
                 "https://www.corvala.app/x", "https://staff.corvala.app/studio?y#z"]
# (A plain http page is never shown at all: off_origin's plain_http_refused.)
REFUSED_PAGES = ["https://evil.corvala.app/other-sub", "https://corvala.app:8443/other-port",
                 "https://example.com/external"]


def goto(sb, agent, url):
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign(%s);" % json.dumps(url))
    return sb.origin.wait_agent(20, url, since_agent=marka, href=url, top=True)


def framed_evil_page(sb, agent):
    """Opens a RemoteOrigin page holding an https://evil.corvala.app iframe; returns the host
    page's agent and the frame's."""
    sb.origin.extra_pages["/frame-host"] = pages.iframe_host("https://evil.corvala.app/frame")
    marka = sb.origin.agent_mark()
    host = goto(sb, agent, "https://corvala.app/frame-host")
    frame = sb.origin.wait_agent(20, "the evil.corvala.app iframe", since_agent=marka,
                                 host="evil.corvala.app", top=False)
    return host, frame


def is_maximized(sb, window):
    return "_NET_WM_STATE_MAXIMIZED" in sb.wm_state(window)


def refused(res):
    return (not res["ok"]) and "not allowed" in str(res.get("error"))


def calls_on_allowed_pages(sb):
    """RemoteOrigin at any path, query and fragment, WwwOrigin and StaffOrigin: calls go
    through; the closed commands are refused there too."""
    client, window, agent = start_client(sb)
    for url in ALLOWED_PAGES:
        agent = goto(sb, agent, url)
        expect(agent.info["invoke"], "%s has window.__CORVALA__.core.invoke" % url)
        res = sb.origin.invoke(agent, "plugin:window|is_maximized", {"label": "main"})
        expect(res["ok"] and res["value"] is False, "%s: is_maximized -> %r" % (url, res))
        res = sb.origin.invoke(agent, "plugin:app|version")
        expect(res["ok"] and res["value"] == "1.1.0", "%s: app version -> %r" % (url, res))
        res = sb.origin.invoke(agent, "set_export_progress", {"progress": 0.5})
        expect(res["ok"] and res["value"] is None, "%s: set_export_progress -> %r" % (url,
                                                                                    res))
        res = sb.origin.invoke(agent, "clear_export_progress")
        expect(res["ok"], "%s: clear_export_progress -> %r" % (url, res))
        # The same commands through the helpers the bridge offers (a missing or misnamed
        # argument would be refused, and the await throw).
        helpers = sb.origin.value(agent, """const c = window.__CORVALA__.client;
            return [Object.keys(c).sort(), await c.setExportProgress(0.25),
                    await c.clearExportProgress(), await c.preventSleep(),
                    await c.allowSleep()];""")
        expect(helpers == [["allowSleep", "clearExportProgress", "preventSleep",
                            "setExportProgress"], None, None, None, None],
               "%s: the client's helpers -> %r" % (url, helpers))
        for cmd in CLOSED:
            res = sb.origin.invoke(agent, cmd, {"label": "main"})
            expect(refused(res), "%s: the closed command %s is refused: %r" % (url, cmd, res))
        expect(client.running() and window in client.windows(),
               "%s: the window survived the closed commands" % url)


def maximize_from_remote_origin(sb):
    """A RemoteOrigin page maximises the main window (xprop and the page's own query agree);
    the same host over http cannot: its page is never shown, so nothing of it runs."""
    client, window, agent = start_client(sb)
    agent = goto(sb, agent, "https://corvala.app/some/where?a=1#b")
    res = sb.origin.invoke(agent, "plugin:window|maximize", {"label": "main"})
    expect(res["ok"], "maximize from RemoteOrigin: %r" % res)
    wait_for(lambda: is_maximized(sb, window), 10,
             lambda: "the window maximised; _NET_WM_STATE %s" % sb.wm_state(window))
    res = sb.origin.invoke(agent, "plugin:window|is_maximized", {"label": "main"})
    expect(res["ok"] and res["value"] is True, "is_maximized after maximize: %r" % res)
    res = sb.origin.invoke(agent, "plugin:window|unmaximize", {"label": "main"})
    expect(res["ok"], "unmaximize: %r" % res)
    wait_for(lambda: not is_maximized(sb, window), 10, "the window unmaximised")
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('http://corvala.app/plain?x#y');")
    time.sleep(3)
    expect(not sb.origin.agents[marka:], "no page over http runs: %r" % [
        a.info["href"] for a in sb.origin.agents[marka:]])
    expect(not is_maximized(sb, window), "the window stays unmaximised: %s" %
           sb.wm_state(window))


def refused_origins(sb):
    """http, another sub-domain, another port and an external site: every command refused
    (the table, the client's own four and the closed ones), nothing happens."""
    client, window, agent = start_client(sb)
    bus_mark = sb.bus_log.mark()
    everything = ALL_GRANTED + OWN + CLOSED
    for url in REFUSED_PAGES:
        agent = goto(sb, agent, url)
        expect(agent.info["invoke"], "%s: the top frame still has the page API object" % url)
        code = """
          var out = {};
          for (const cmd of %s) {
            try {
              var v = await window.__CORVALA__.core.invoke(cmd, {label: "main", progress: 0.5,
                                                                 url: "https://example.com/"});
              out[cmd] = {ok: true, value: v};
            } catch (e) { out[cmd] = {ok: false, error: window.__e2e.errtext(e)}; }
          }
          return out;""" % json.dumps(everything)
        answers = sb.origin.value(agent, code, timeout=60)
        wrong = {cmd: a for cmd, a in answers.items() if not refused(a)}
        expect(not wrong, "%s: commands not refused: %s" % (url, json.dumps(wrong)[:1500]))
        expect(len(answers) == len(everything), "every command answered")
        expect(not is_maximized(sb, window) and window in client.windows(),
               "%s: the window unchanged" % url)
    expect(client.running(), "the client survived")
    since = sb.bus_log.records()[bus_mark:]
    expect(not [r for r in since if r.get("peer") == "launcher"],
           "no progress reached the bus: %r" % since)
    expect(not [r for r in since if r.get("call") == "Inhibit"], "no inhibition: %r" % since)


def cross_origin_iframe(sb):
    """An https://evil.corvala.app iframe inside a RemoteOrigin page has no page API object
    (top frame only) and its direct requests to the page-call scheme are refused."""
    client, window, agent = start_client(sb)
    host, frame = framed_evil_page(sb, agent)
    expect(not frame.info["api"], "no window.__CORVALA__ in a sub-frame: %r" % frame.info)
    answers = sb.origin.value(frame, """
      var out = [];
      for (const cmd of ["plugin:window|maximize", "plugin:window|is_maximized",
                         "set_export_progress", "plugin:app|version"]) {
        try {
          var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
            headers: {"Corvala-Call": JSON.stringify({cmd: cmd,
                                                      args: {label: "main", progress: 0.5}})}});
          out.push({cmd: cmd, status: r.status, text: await r.text()});
        } catch (e) { out.push({cmd: cmd, fetch_error: window.__e2e.errtext(e)}); }
      }
      return out;""", timeout=30)
    sb.origin.note("iframe answers: %s" % json.dumps(answers))
    for a in answers:
        if "text" in a:
            try:
                body = json.loads(a["text"])
            except ValueError:
                body = {}
            expect(body.get("ok") is not True and "not allowed" in str(body.get("error")),
                   "iframe call %s refused: %r" % (a["cmd"], a))
    time.sleep(1)
    expect(not is_maximized(sb, window), "the iframe did not maximise the window")
    # The host page itself, in the same window, still may.
    res = sb.origin.invoke(host, "plugin:window|is_maximized", {"label": "main"})
    expect(res["ok"], "the RemoteOrigin host page may call: %r" % res)


def malformed_calls(sb):
    """Malformed page calls (not JSON, wrong types, unknown command, a huge body) are
    answered with an error and never crash the client."""
    client, window, agent = start_client(sb)
    answers = sb.origin.value(agent, """
      var bodies = ["not json", "[]", "{}", '{"cmd": 5}', '{"cmd": "x", "args": 3}',
                    '{"cmd": "plugin:nothing|here", "args": {}}',
                    JSON.stringify({cmd: "set_export_progress",
                                    args: {progress: "x".repeat(4 * 1024 * 1024)}})];
      var out = [];
      for (const b of bodies) {
        try {
          var r = await fetch("corvala-ipc://localhost/", {method: "POST", cache: "no-store",
                                                            headers: {"Corvala-Call": b}});
          var t = await r.text();
          out.push({body: b.slice(0, 60), status: r.status, text: t.slice(0, 300)});
        } catch (e) { out.push({body: b.slice(0, 60), fetch_error: window.__e2e.errtext(e)}); }
      }
      return out;""", timeout=60)
    for a in answers:
        if "text" in a:
            try:
                body = json.loads(a["text"])
            except ValueError:
                body = None
            expect(isinstance(body, dict) and body.get("ok") is False and body.get("error"),
                   "an error answer for %r" % a)
    expect(client.running(), "the client survived the malformed calls")
    res = sb.origin.invoke(agent, "plugin:app|version")
    expect(res["ok"], "calls still work afterwards: %r" % res)


# Every kind of request body a page can send, with and without a call header. The native side
# never reads bodies, so none may crash it; the header alone carries the call.
BODY_KINDS_JS = r"""
  var call = JSON.stringify({cmd: "plugin:app|version", args: {}});
  function bodies() {
    var withFile = new FormData();
    withFile.append("f", new File(["x"], "x.txt", {type: "text/plain"}));
    var plain = new FormData();
    plain.append("a", "b");
    return [
      ["string", call], ["blob", new Blob(["x"])],
      ["typed blob", new Blob([call], {type: "text/plain;charset=UTF-8"})],
      ["file", new File([call], "call.json")], ["formdata with file", withFile],
      ["formdata", plain], ["arraybuffer", new TextEncoder().encode(call).buffer],
      ["typed array", new Uint8Array([123, 125])],
      ["urlsearchparams", new URLSearchParams("a=b")],
      ["stream", new ReadableStream({start(c) { c.enqueue(new Uint8Array([1])); c.close(); }})],
      ["empty", undefined]];
  }
  var out = [];
  for (const withHeader of [false, true]) {
    for (const [kind, body] of bodies()) {
      var init = {method: "POST", cache: "no-store", body: body};
      if (kind === "stream") init.duplex = "half";
      if (withHeader) init.headers = {"Corvala-Call": call};
      try {
        var r = await fetch("corvala-ipc://localhost/", init);
        out.push({kind: kind, header: withHeader, status: r.status, text: await r.text()});
      } catch (e) {
        out.push({kind: kind, header: withHeader, fetch_error: window.__e2e.errtext(e)});
      }
    }
  }
  return out;"""


def request_bodies(sb):
    """Blob, File, FormData, ArrayBuffer, typed arrays, URLSearchParams, streams and empty
    bodies, sent to the page-call scheme from the allowed page and from a cross-origin frame:
    the client survives every one; only the allowed page's calls with a call header succeed,
    whatever the body."""
    client, window, agent = start_client(sb)
    host, frame = framed_evil_page(sb, agent)
    for who, agent_ in (("allowed page", host), ("cross-origin frame", frame)):
        answers = sb.origin.value(agent_, BODY_KINDS_JS, timeout=60)
        sb.origin.note("%s: %s" % (who, json.dumps(answers)[:3000]))
        expect(client.running(), "the client survived the bodies of the %s" % who)
        for a in answers:
            if "text" not in a:
                # The engine may refuse a stream body itself; nothing then reaches us.
                expect(a["kind"] == "stream" or who != "allowed page", "answered: %r" % a)
                continue
            try:
                body = json.loads(a["text"])
            except ValueError:
                body = {}
            if who == "allowed page" and a["header"]:
                expect(body.get("ok") is True, "a call with a %s body works: %r" % (a["kind"], a))
            else:
                expect(body.get("ok") is not True, "refused: %r" % a)
    res = sb.origin.invoke(host, "plugin:app|version")
    expect(res["ok"], "calls still work afterwards: %r" % res)


SCENARIOS = [calls_on_allowed_pages, maximize_from_remote_origin, refused_origins,
             cross_origin_iframe, malformed_calls, request_bodies]
