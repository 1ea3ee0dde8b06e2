"""The fake remote origin: HTTPS on 443 and 8443, plain HTTP on 80, all hosts on 127.0.0.1.

Runs inside the test process on threads, so a scenario controls it directly:
  - every request is logged (method, path, Host, Origin, Cookie, port, body);
  - rules delay, fail (status, with a chosen body, type and headers), redirect or drop (close
    without an answer) a path on demand, every time or once, or cut a served file's body
    after some bytes;
  - pages: every HTML page carries the page agent (pages.py), which says hello, forwards
    native events and runs the scripts a scenario queues, posting the results back.
"""

import json
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import pages

# A 1x1 transparent ICO, the probe's target.
FAVICON = bytes.fromhex(
    "00000100010001010000010020003000000016000000280000000100000002000000010020000000"
    "0000040000000000000000000000000000000000000000000000000000000000000000")


class Request:
    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __repr__(self):
        return "%s %s://%s%s (Origin %s, Cookie %s)" % (self.method, self.scheme, self.host,
                                                        self.path, self.origin, self.cookie)

    def as_dict(self):
        return dict(self.__dict__)


class Agent:
    """A page that said hello: its identity and its job queue."""

    def __init__(self, info):
        self.info = info
        self.id = info["id"]
        self.jobs = []
        self.results = {}
        self.events = []
        self.seq = 0
        self.last_seen = time.monotonic()


class Origin:
    def __init__(self, workdir, certfile, keyfile):
        self.workdir = workdir
        self.certfile = certfile
        self.keyfile = keyfile
        self.cond = threading.Condition()
        self.log = []          # Request records, in arrival order
        self.agents = []       # Agent records, in hello order
        self.rules = {}        # path -> {"delay": s, "status": n, "drop": bool}
        self.extra_pages = {}  # path -> html (without the agent; it is added)
        self.files = {}        # path -> (content type, bytes): served as they are
        self.servers = []
        self.threads = []
        self.log_file = open(workdir + "/origin.log", "a", buffering=1)

    # ---- life cycle -------------------------------------------------------------------

    def start(self, ports=((443, True), (8443, True), (80, False))):
        if self.servers:
            return
        for port, tls in ports:
            server = _Server(("127.0.0.1", port), _Handler, self, tls)
            self.servers.append(server)
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                 daemon=True)
            t.start()
            self.threads.append(t)
        self.note("origin up")

    def use_certificate(self, certfile, keyfile):
        """Serves from now on with another certificate (the origin restarts)."""
        self.stop()
        self.certfile, self.keyfile = certfile, keyfile
        self.start()

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
            server.close_connections()
        self.servers = []
        self.threads = []
        with self.cond:
            self.cond.notify_all()
        self.note("origin down")

    def note(self, text):
        self.log_file.write("# %.3f %s\n" % (time.monotonic(), text))

    # ---- what scenarios ask -----------------------------------------------------------

    def requests(self, path=None, method=None, host=None, since=0):
        with self.cond:
            out = self.log[since:]
        return [r for r in out
                if (path is None or r.path_only == path or r.path == path)
                and (method is None or r.method == method)
                and (host is None or r.host == host)]

    def mark(self):
        with self.cond:
            return len(self.log)

    def wait_request(self, timeout, describe, since=0, **match):
        """Waits for a request matching `match` (keys of requests()) or `pred`."""
        pred = match.pop("pred", None)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for r in self.log[since:]:
                    if _matches(r, match) and (pred is None or pred(r)):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("expected %s within %.0f s; the origin saw:\n%s" % (
                        describe, timeout, self.describe_log(since)))
                self.cond.wait(min(left, 0.5))

    def describe_log(self, since=0, limit=40):
        with self.cond:
            rows = [r for r in self.log[since:] if not r.path_only.startswith("/__agent/")]
        if not rows:
            return "  (no requests)"
        return "\n".join("  " + repr(r) for r in rows[-limit:])

    def wait_agent(self, timeout, describe, since_agent=0, **match):
        """Waits for a page whose hello matches: path, host, top, scheme ... `describe` may be
        a function, asked only on failure (for what was said meanwhile)."""
        pred = match.pop("pred", None)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for a in self.agents[since_agent:]:
                    if all(a.info.get(k) == v for k, v in match.items()) and (
                            pred is None or pred(a)):
                        return a
                left = deadline - time.monotonic()
                if left <= 0:
                    if callable(describe):
                        describe = describe()
                    seen = "\n".join("  page %(href)s top=%(top)s api=%(api)s" % a.info
                                     for a in self.agents[since_agent:]) or "  (no pages)"
                    raise AssertionError("expected page %s within %.0f s; pages seen:\n%s\n"
                                         "requests:\n%s" % (describe, timeout, seen,
                                                            self.describe_log()))
                self.cond.wait(min(left, 0.5))

    def agent_mark(self):
        with self.cond:
            return len(self.agents)

    def run(self, agent, code, timeout=15):
        """Runs `code` as the body of an async function in the page; returns its result
        record {"ok": bool, "value"/"error": ...}."""
        with self.cond:
            agent.seq += 1
            job = agent.seq
            agent.jobs.append({"job": job, "code": code})
            self.cond.notify_all()
            deadline = time.monotonic() + timeout
            while job not in agent.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("page %s did not answer within %.0f s (has it "
                                         "navigated away?) to:\n%s" % (
                                             agent.info["href"], timeout, code))
                self.cond.wait(min(left, 0.5))
            return agent.results.pop(job)

    def fire(self, agent, code):
        """Queues `code` for the page without waiting for an answer (for scripts that
        navigate away, whose answer the navigation may cancel)."""
        with self.cond:
            agent.seq += 1
            agent.jobs.append({"job": agent.seq, "code": code})
            self.cond.notify_all()

    def value(self, agent, code, timeout=15):
        """Runs `code` and returns its value; a thrown error fails the scenario."""
        res = self.run(agent, code, timeout)
        if not res.get("ok"):
            raise AssertionError("script failed in %s: %s\n%s" % (agent.info["href"],
                                                                  res.get("error"), code))
        return res.get("value")

    def invoke(self, agent, cmd, args=None, timeout=15):
        """core.invoke from the page; returns the result record."""
        code = "return await window.__CORVALA__.core.invoke(%s, %s);" % (
            json.dumps(cmd), json.dumps(args if args is not None else {}))
        return self.run(agent, code, timeout)

    def events(self, agent):
        with self.cond:
            return list(agent.events)

    def wait_events(self, agent, count, timeout, describe):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(agent.events) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("expected %d %s events within %.0f s, the page got "
                                         "%r" % (count, describe, timeout, agent.events))
                self.cond.wait(min(left, 0.5))
            return list(agent.events)

    # ---- request handling (server threads) -------------------------------------------

    def _record(self, req):
        with self.cond:
            self.log.append(req)
            self.cond.notify_all()
        if not req.path_only.startswith("/__agent/"):
            self.log_file.write(json.dumps(req.as_dict()) + "\n")

    def _hello(self, info):
        with self.cond:
            self.agents.append(Agent(info))
            self.cond.notify_all()
        self.log_file.write("# hello %s\n" % json.dumps(info))

    def _find(self, agent_id):
        for a in self.agents:
            if a.id == agent_id:
                return a
        return None

    def _poll(self, agent_id, wait):
        deadline = time.monotonic() + wait
        with self.cond:
            agent = self._find(agent_id)
            if agent is None:
                return None
            while not agent.jobs and self.servers:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.5))
            return agent.jobs.pop(0) if agent.jobs else None

    def _result(self, data):
        with self.cond:
            agent = self._find(data.get("id"))
            if agent is not None:
                agent.results[data.get("job")] = data
                self.cond.notify_all()

    def _event(self, data):
        with self.cond:
            agent = self._find(data.get("id"))
            if agent is not None:
                agent.events.append(data.get("event"))
                self.cond.notify_all()
        self.log_file.write("# event %s\n" % json.dumps(data))


def _matches(r, match):
    for k, v in match.items():
        if k == "path":
            if r.path_only != v and r.path != v:
                return False
        elif getattr(r, k, None) != v:
            return False
    return True


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, handler, origin, tls):
        self.origin = origin
        self.tls = tls
        self.connections = set()
        super().__init__(addr, handler)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(origin.certfile, origin.keyfile)
            self.socket = ctx.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # aborted connections, failed handshakes: not the test's business

    def process_request(self, request, client_address):
        with self.origin.cond:
            self.connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self.origin.cond:
            self.connections.discard(request)
        super().shutdown_request(request)

    def close_connections(self):
        # Keep-alive connections outlive the listening socket; a stopped origin ends them.
        with self.origin.cond:
            live = list(self.connections)
        for conn in live:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if self.server.tls:
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError):
                self.close_connection = True
                raise

    def _common(self):
        origin = self.server.origin
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(self.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        req = Request(t=time.monotonic(), method=self.command, path=self.path,
                      path_only=parsed.path, query=parsed.query, host=host,
                      port=self.server.server_address[1],
                      scheme="https" if self.server.tls else "http",
                      origin=self.headers.get("Origin"), cookie=self.headers.get("Cookie"),
                      referer=self.headers.get("Referer"),
                      body=body.decode("utf-8", "replace")[:2000])
        origin._record(req)
        return origin, req, body

    def do_OPTIONS(self):
        self._common()
        self._send(204, b"", "text/plain")

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        origin, req, body = self._common()
        path = req.path_only
        rule = origin.rules.get(path)
        if rule:
            if rule.get("delay"):
                time.sleep(rule["delay"])
            if rule.get("drop"):
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if rule.get("once"):
                origin.rules.pop(path, None)
            if rule.get("redirect"):
                self._send(302, b"", "text/plain", {"Location": rule["redirect"]})
                return
            if rule.get("status"):
                # "body", "ctype" (None: no Content-Type at all) and "headers" shape the answer.
                self._send(rule["status"], rule.get("body", b"failed"),
                           rule.get("ctype", "text/plain"), rule.get("headers"))
                return
        if path == "/favicon.ico":
            self._send(200, FAVICON, "image/x-icon")
        elif path == "/__agent/hello":
            info = _json(body)
            info["host"] = req.host
            info["scheme"] = req.scheme
            info["port"] = req.port
            origin._hello(info)
            self._send(200, b"{}", "application/json")
        elif path == "/__agent/poll":
            agent_id = urllib.parse.parse_qs(req.query).get("id", [""])[0]
            job = origin._poll(agent_id, 20)
            self._send(200, json.dumps(job or {}).encode(), "application/json")
        elif path == "/__agent/result":
            origin._result(_json(body))
            self._send(200, b"{}", "application/json")
        elif path == "/__agent/event":
            origin._event(_json(body))
            self._send(200, b"{}", "application/json")
        elif path == "/api/auth/logout":
            self._send(200, b"{}", "application/json")
        elif path in origin.files:
            ctype, data = origin.files[path]
            if rule and rule.get("cut") is not None:
                self._send(200, data, ctype, cut=rule["cut"])
            else:
                self._send(200, data, ctype)
        else:
            html = origin.extra_pages.get(path) or pages.default_page(path)
            self._send(200, pages.with_agent(html).encode(), "text/html; charset=utf-8")

    def _send(self, status, data, ctype, headers=None, cut=None):
        """`cut`: the connection ends after that many bytes of the body, its length said
        whole (a transfer that breaks half-way)."""
        try:
            self.send_response(status)
            if ctype is not None:
                self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data if cut is None else data[:cut])
            if cut is not None:
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            self.close_connection = True


def _json(body):
    try:
        value = json.loads(body.decode("utf-8") or "{}")
        return value if isinstance(value, dict) else {}
    except ValueError:
        return {}
