"""Pages the fake origin serves. Every HTML page gets the page agent:

- at load it subscribes to "record-toggle" (when the page API object exists) and then says
  hello to its own origin with what it sees (address, frame, API object, sizes, storage);
- each native event it receives is posted back;
- it long-polls its origin for scripts, runs each as the body of an async function and posts
  the result or the error text back.
"""

AGENT = r"""
<script>
(function () {
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var api = window.__CORVALA__;
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  function post(path, data) {
    return fetch(path, {method: "POST", cache: "no-store", body: JSON.stringify(data)});
  }
  function errtext(e) {
    if (typeof e === "string") return e;
    if (e && e.message !== undefined) return String(e.message);
    try { return JSON.stringify(e); } catch (x) { return String(e); }
  }
  function storage(key) {
    try { return localStorage.getItem(key); } catch (e) { return "error: " + errtext(e); }
  }
  var hashes = [];
  window.addEventListener("hashchange", function (e) { hashes.push(new URL(e.newURL).hash); });
  window.__e2e = {id: id, post: post, errtext: errtext, hashes: hashes};
  var info = {
    id: id, href: location.href, path: location.pathname, search: location.search,
    hash: location.hash, origin: location.origin, top: window.top === window,
    api: !!api, invoke: !!(api && api.core && typeof api.core.invoke === "function"),
    historyLength: history.length, innerWidth: window.innerWidth,
    innerHeight: window.innerHeight, screenWidth: screen.width, screenHeight: screen.height,
    dpr: window.devicePixelRatio, cache: storage("user_profile_cache"),
    cookie: document.cookie, referrer: document.referrer, title: document.title
  };
  var listening = Promise.resolve("no api");
  if (api && api.event && typeof api.event.listen === "function") {
    try {
      listening = api.event.listen("record-toggle", function (e) {
        post("/__agent/event", {id: id, event: e});
      }).then(function () { return "ok"; }, function (e) { return "error: " + errtext(e); });
    } catch (e) {
      listening = Promise.resolve("threw: " + errtext(e));
    }
  }
  async function loop() {
    for (;;) {
      var job;
      try {
        var r = await fetch("/__agent/poll?id=" + id, {cache: "no-store"});
        job = await r.json();
      } catch (e) {
        await new Promise(function (res) { setTimeout(res, 300); });
        continue;
      }
      if (!job || !job.code) continue;
      var out;
      try {
        out = {ok: true, value: await (new AsyncFunction(job.code))()};
      } catch (e) {
        out = {ok: false, error: errtext(e), type: typeof e};
      }
      out.id = id;
      out.job = job.job;
      try { await post("/__agent/result", out); } catch (e) {}
    }
  }
  listening.then(function (state) {
    info.listen = state;
    return post("/__agent/hello", info);
  }).then(loop, loop);
})();
</script>
"""

TEMPLATE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>E2E %(path)s</title>
<style>
  html, body { margin: 0; height: 100%%; background: #1d2a3a; color: #f0f0f0;
               font: 28px sans-serif; }
  main { padding: 40px; }
</style></head>
<body><main><h1>Fake origin</h1><p id="where">%(path)s</p></main>
</body></html>
"""

IFRAME_HOST = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>E2E frame host</title></head>
<body style="background:#203040;color:#fff;font:20px sans-serif">
<p>frame host</p>
<iframe id="child" src="%s" width="600" height="300"></iframe>
</body></html>
"""


def default_page(path):
    safe = (path.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
    return TEMPLATE % {"path": safe}


def with_agent(html):
    marker = "</body>"
    if marker in html:
        return html.replace(marker, AGENT + marker, 1)
    return html + AGENT


def iframe_host(child_url):
    return IFRAME_HOST % child_url
