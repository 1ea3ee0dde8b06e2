"""The sandbox one scenario group runs in (already inside its own network and mount
namespace, see run_group.sh): loopback with a second address, hosts file and CA bundle
bind-mounted, the fake origin, Xvfb + openbox, private session and system buses with fake
peers, private HOME/XDG folders, and the production client started as a child process."""

import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

from .origin import Origin

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"  # the system interpreter: python3-gi lives there
HOSTS = ["corvala.app", "www.corvala.app", "staff.corvala.app", "evil.corvala.app",
         "example.com"]
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%(type)s</type>
  <listen>unix:path=%(socket)s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Failure(AssertionError):
    pass


class Skip(Exception):
    pass


def wait_for(pred, timeout, describe, interval=0.1):
    """Polls pred() until it returns a true value; fails with `describe` (a text or a
    function returning one) after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= deadline:
            text = describe() if callable(describe) else describe
            raise Failure("timed out after %.0f s: %s" % (timeout, text))
        time.sleep(interval)


def run(cmd, env=None, check=True, timeout=30, input=None):
    res = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout,
                         input=input)
    if check and res.returncode != 0:
        raise Failure("%s failed (%d): %s %s" % (" ".join(cmd), res.returncode,
                                                res.stdout.strip(), res.stderr.strip()))
    return res


class BusLog:
    """The fake peers' JSON lines."""

    def __init__(self, path):
        self.path = path

    def records(self):
        out = []
        try:
            with open(self.path) as f:
                for line in f:
                    line = line.strip()
                    if line:
                        try:
                            out.append(json.loads(line))
                        except ValueError:
                            pass
        except FileNotFoundError:
            pass
        return out

    def find(self, **match):
        pred = match.pop("pred", None)
        return [r for r in self.records()
                if all(r.get(k) == v for k, v in match.items()) and (pred is None or pred(r))]

    def mark(self):
        return len(self.records())

    def wait(self, timeout, describe, count=1, since=0, **match):
        pred = match.pop("pred", None)

        def found():
            rows = [r for r in self.records()[since:]
                    if all(r.get(k) == v for k, v in match.items()) and (pred is None
                                                                          or pred(r))]
            return rows if len(rows) >= count else None

        return wait_for(found, timeout, lambda: "%s; the bus peers logged:\n%s" % (
            describe, self.describe(since)))

    def describe(self, since=0):
        rows = self.records()[since:]
        return "\n".join("  " + json.dumps(r)[:400] for r in rows[-30:]) or "  (nothing)"


class Client:
    """One started process of the production executable."""

    def __init__(self, sandbox, args, name, env=None, cwd=None):
        self.sandbox = sandbox
        self.args = list(args)
        self.name = name
        self.stderr_path = os.path.join(sandbox.artifacts, "%s.stderr" % name)
        self.stdout_path = os.path.join(sandbox.artifacts, "%s.stdout" % name)
        err = open(self.stderr_path, "wb")
        out = open(self.stdout_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([sandbox.binary] + self.args, env=env or sandbox.env(),
                                     stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                     cwd=cwd or sandbox.work, start_new_session=True)
        err.close()
        out.close()
        self.pid = self.proc.pid

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stderr_lines(self, prefix=None):
        lines = self.stderr().splitlines()
        return [l for l in lines if prefix is None or l.startswith(prefix)]

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout, describe="the client to exit"):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s (pid %d) did not happen within %.0f s; stderr:\n%s" % (
                describe, self.pid, timeout, self.stderr()[-3000:]))

    def kill(self, sig=signal.SIGKILL):
        # The client leads its own process group, so its web processes go with it.
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass

    def windows(self, visible=True):
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + [
            "--pid", str(self.pid)]
        res = run(cmd, env=self.sandbox.xenv(), check=False)
        return [int(w) for w in res.stdout.split()]

    def wait_window(self, timeout=30):
        """The client's top-level window (the visible one with a WM_STATE)."""

        def find():
            if not self.running():
                raise Failure("the client exited with %s before showing a window; stderr:\n%s"
                              % (self.proc.returncode, self.stderr()[-3000:]))
            for w in self.windows():
                if self.sandbox.xprop(w, "WM_STATE"):
                    return w
            return None

        return wait_for(find, timeout, lambda: "no visible window of the client; stderr:\n"
                        + self.stderr()[-3000:])


class Sandbox:
    def __init__(self, group, binary, artifacts, screen=(1920, 1080), window_manager=True):
        self.group = group
        # False: the group brings its own desktop onto the display (see scenarios/xfce.py).
        self.window_manager = window_manager
        self.binary = binary
        self.artifacts = artifacts
        self.screen = screen
        os.makedirs(artifacts, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="corvala-e2e-%s-" % group)
        self.procs = []   # helper processes (Xvfb, openbox, buses, peers)
        self.clients = []
        self.display = None
        self.private_x11 = False
        self.session_address = None
        self.system_address = None
        self.bus_log = BusLog(os.path.join(self.work, "bus.log"))
        self.peers = None
        self.home_serial = 0
        self.new_home()
        self._network()
        self._certificates()
        self.origin = Origin(self.work, self.certfile, self.keyfile)

    # ---- set-up -------------------------------------------------------------------------

    def _network(self):
        run(["ip", "link", "set", "lo", "up"])
        run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])
        hosts = os.path.join(self.work, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            for h in HOSTS:
                f.write("127.0.0.1 %s\n" % h)
        run(["mount", "--bind", hosts, "/etc/hosts"])

    def _certificates(self):
        d = os.path.join(self.work, "pki")
        os.makedirs(d)
        ca_key, ca_crt = d + "/ca.key", d + "/ca.crt"
        key, csr, crt = d + "/server.key", d + "/server.csr", d + "/server.crt"
        ext = d + "/ext.cnf"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca_crt, "-days",
                                                "2", "-subj", "/CN=Corvala e2e test CA",
                                                "-addext", "basicConstraints=critical,CA:TRUE",
                                                "-addext", "keyUsage=critical,keyCertSign"])
        run(["openssl", "req"] + ec + ["-keyout", key, "-out", csr, "-subj",
                                       "/CN=corvala.app"])
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=CA:FALSE\n" % ",".join("DNS:" + h for h in HOSTS))
        run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
             "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
        bundle = d + "/bundle.crt"
        with open(bundle, "w") as out:
            with open(SYSTEM_BUNDLE) as f:
                out.write(f.read())
            with open(ca_crt) as f:
                out.write("\n" + f.read())
        run(["mount", "--bind", bundle, SYSTEM_BUNDLE])
        self.certfile, self.keyfile, self.ca = crt, key, ca_crt

    def bad_certificate(self, kind):
        """A server certificate for the sandbox's names that TLS must refuse: "expired" (by the
        test CA, valid in January 2020 only), "untrusted" (self-signed, in no bundle) or
        "other-name" (by the test CA, for another host). Returns (certificate, key)."""
        d = os.path.join(self.work, "pki", kind)
        os.makedirs(d, exist_ok=True)
        key, csr, crt = d + "/server.key", d + "/server.csr", d + "/server.crt"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        names = ["other.test"] if kind == "other-name" else HOSTS
        ext = d + "/ext.cnf"
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=CA:FALSE\n" % ",".join("DNS:" + h for h in names))
        if kind == "untrusted":
            run(["openssl", "req", "-x509"] + ec + ["-keyout", key, "-out", crt, "-days", "2",
                                                    "-subj", "/CN=corvala.app", "-addext",
                                                    "subjectAltName=" + ",".join(
                                                        "DNS:" + h for h in names)])
            return crt, key
        run(["openssl", "req"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=" + names[0]])
        pki = os.path.join(self.work, "pki")
        if kind == "expired":
            # Only "openssl ca" sets chosen dates on OpenSSL 3.0.
            conf = d + "/ca.cnf"
            open(d + "/index.txt", "w").close()
            with open(conf, "w") as f:
                f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = %(d)s/index.txt\n"
                        "new_certs_dir = %(d)s\nserial = %(d)s/serial\ndefault_md = sha256\n"
                        "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n"
                        % {"d": d})
            with open(d + "/serial", "w") as f:
                f.write("1000\n")
            run(["openssl", "ca", "-batch", "-config", conf, "-cert", pki + "/ca.crt",
                 "-keyfile", pki + "/ca.key", "-in", csr, "-out", crt, "-startdate",
                 "20200101000000Z", "-enddate", "20200131000000Z", "-extfile", ext,
                 "-notext"])
        else:
            run(["openssl", "x509", "-req", "-in", csr, "-CA", pki + "/ca.crt", "-CAkey",
                 pki + "/ca.key", "-CAcreateserial", "-out", crt, "-days", "2", "-extfile",
                 ext])
        return crt, key

    def check_tls(self):
        """The origin must be reachable and verify against the system bundle by name, or
        every scenario would look like the network being down."""
        ctx = ssl.create_default_context(cafile=SYSTEM_BUNDLE)
        for host in ("corvala.app", "www.corvala.app", "evil.corvala.app"):
            addr = socket.getaddrinfo(host, 443, proto=socket.IPPROTO_TCP,
                                      flags=socket.AI_ADDRCONFIG)[0][4]
            with socket.create_connection(addr, timeout=5) as raw:
                with ctx.wrap_socket(raw, server_hostname=host) as tls:
                    tls.sendall(b"GET /favicon.ico HTTP/1.1\r\nHost: %s\r\n"
                                b"Connection: close\r\n\r\n" % host.encode())
                    head = tls.recv(100)
                    if b" 200 " not in head:
                        raise Failure("the fake origin did not answer over TLS for %s: %r" % (host, head))

    def start_display(self):
        if self.display:
            return
        if not self.private_x11:
            # The display's file socket in a folder of this mount namespace: a sandboxed web
            # process reaches the display only through it (it has no network namespace of
            # ours, so no abstract socket), and another Xvfb of the same number on this machine
            # could replace or remove a socket in the shared /tmp/.X11-unix.
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
            run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"])
            # With sockets of its own every group's Xvfb is display :0, and Xvfb compiles its
            # keymap into /var/lib/xkb/server-0.xkm: groups starting together overwrote each
            # other's ("XKB: Failed to compile keymap") and one Xvfb ended at once. A keymap
            # folder of its own too.
            os.makedirs("/var/lib/xkb", exist_ok=True)
            run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/lib/xkb"])
            self.private_x11 = True
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                                 "%dx%dx24" % self.screen, "-nolisten", "tcp", "-noreset"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.artifacts, "xvfb.log"), "ab"),
                                start_new_session=True)
        os.close(w)
        self.procs.append(xvfb)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        self.xvfb = xvfb
        self.wm = None
        if not self.window_manager:
            return
        wm = subprocess.Popen(["openbox"], env=self.xenv(), stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(self.artifacts, "openbox.log"), "wb"),
                              start_new_session=True)
        self.procs.append(wm)
        self.wm = wm
        wait_for(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                            env=self.xenv(), check=False).stdout,
                 20, "openbox to manage the display")

    def restart_display(self, screen):
        """A new Xvfb of another size (a monitor that is gone), with its window manager."""
        for p in (self.wm, self.xvfb):
            if p is None:
                continue
            self._end(p)
            self.procs.remove(p)
        self.display = None
        self.screen = screen
        self.start_display()

    def _bus(self, kind):
        sock = os.path.join(self.work, "%s_bus" % kind)
        conf = os.path.join(self.work, "%s_bus.conf" % kind)
        with open(conf, "w") as f:
            f.write(BUS_CONFIG % {"type": kind, "socket": sock})
        p = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork",
                              "--print-address=1"], stdout=subprocess.PIPE,
                             stderr=open(os.path.join(self.artifacts, "%s_bus.log" % kind),
                                         "wb"), start_new_session=True)
        self.procs.append(p)
        address = p.stdout.readline().decode().strip()
        if not address:
            raise Failure("dbus-daemon (%s) did not start" % kind)
        return address

    def start_buses(self, peers=("watcher", "notifications", "screensaver", "launcher",
                                 "login1")):
        """Private session and system buses with the fake peers named."""
        if not self.session_address:
            self.session_address = self._bus("session")
            self.system_address = self._bus("system")
        self.stop_peers()
        mark = self.bus_log.mark()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.session_address,
                   DBUS_SYSTEM_BUS_ADDRESS=self.system_address)
        self.peers = subprocess.Popen([PY, os.path.join(HERE, "bus_peers.py"),
                                       self.bus_log.path] + list(peers), env=env,
                                      stderr=open(os.path.join(self.artifacts,
                                                               "bus_peers.stderr"), "ab"),
                                      start_new_session=True)
        self.bus_log.wait(15, "the fake bus peers to be ready", since=mark, ready=True)

    def stop_peers(self):
        if self.peers is not None:
            self._end(self.peers)
            self.peers = None

    def new_home(self):
        """Fresh HOME and XDG folders: private window-state file and web profile."""
        self.home_serial += 1
        base = os.path.join(self.work, "home%d" % self.home_serial)
        self.home = base
        self.xdg = {
            "HOME": base,
            "XDG_CONFIG_HOME": base + "/.config",
            "XDG_DATA_HOME": base + "/.local/share",
            "XDG_CACHE_HOME": base + "/.cache",
            "XDG_RUNTIME_DIR": base + "/run",
        }
        for k, v in self.xdg.items():
            os.makedirs(v, exist_ok=True)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)

    @property
    def state_file(self):
        return os.path.join(self.xdg["XDG_CONFIG_HOME"], "app.corvala.desktop",
                            ".window-state.json")

    def start(self, peers=("watcher", "notifications", "screensaver", "launcher", "login1"),
              origin=True):
        """Everything a normal client start needs."""
        self.start_display()
        self.start_buses(peers)
        if origin:
            self.origin.start()
            self.check_tls()

    # ---- environment --------------------------------------------------------------------

    def xenv(self):
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": self.home,
               "LANG": "C.UTF-8"}
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def env(self, display=True, session_bus=True):
        env = self.xenv()
        env.update(self.xdg)
        if not display:
            env.pop("DISPLAY", None)
        if session_bus and self.session_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_address
        if self.system_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_address
        # No accessibility bus in the sandbox: without this GTK waits for one.
        env["NO_AT_BRIDGE"] = "1"
        # No dconf service on the private bus: GTK's settings stay in memory.
        env["GSETTINGS_BACKEND"] = "memory"
        return env

    # ---- the client ---------------------------------------------------------------------

    def launch(self, *args, name=None, env=None, cwd=None):
        name = name or "client%d" % (len(self.clients) + 1)
        c = Client(self, args, name, env=env, cwd=cwd)
        self.clients.append(c)
        return c

    def start_page(self, client, timeout=30, since_agent=0):
        """Waits for the hand-over: the page /start of the remote origin said hello."""
        return self.origin.wait_agent(
            timeout, "/start on https://corvala.app (hand-over from the loading page); "
            "client stderr:\n" + client.stderr()[-2000:], since_agent=since_agent,
            path="/start", host="corvala.app", top=True)

    # ---- X helpers ----------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        return run(["xdotool"] + [str(a) for a in args], env=self.xenv(), check=check).stdout

    def key(self, *keys, window=None):
        args = ["key", "--clearmodifiers"]
        if window:
            args += ["--window", str(window)]
        self.xdotool(*(args + list(keys)))

    def xprop(self, window, prop):
        res = run(["xprop", "-id", str(window), prop], env=self.xenv(), check=False)
        out = res.stdout.strip()
        if "not found" in out or "no such atom" in out or res.returncode != 0:
            return ""
        return out

    def wm_state(self, window):
        return self.xprop(window, "_NET_WM_STATE")

    def focused_window(self):
        return int(self.xdotool("getwindowfocus", "-f").strip() or 0)

    def active_window(self):
        out = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=self.xenv(),
                  check=False).stdout
        try:
            return int(out.split()[-1], 16)
        except (ValueError, IndexError):
            return 0

    def geometry(self, window):
        """(x, y, width, height) of the client window as xdotool reports it."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame."""
        out = self.xprop(window, "_NET_FRAME_EXTENTS")
        try:
            return tuple(int(v) for v in out.split("=", 1)[1].split(","))
        except (IndexError, ValueError):
            return (0, 0, 0, 0)

    def frame_geometry(self, window):
        """(x, y, width, height) of the window with its frame."""
        x, y, w, h = self.geometry(window)
        l, r, t, b = self.frame_extents(window)
        return x - l, y - t, w + l + r, h + t + b

    def wmctrl(self, window, *args):
        return run(["wmctrl", "-i", "-r", str(window)] + list(args), env=self.xenv())

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        run(["import", "-window", "root", path], env=self.xenv())
        return path

    # ---- tear-down ----------------------------------------------------------------------

    def _end(self, p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)

    def end_clients(self):
        for c in self.clients:
            c.kill()
        self.clients = []

    def reset(self):
        """Between scenarios: no client, fresh home, origin up with no rules and its own
        certificate."""
        self.end_clients()
        if self.origin.certfile != self.certfile:
            if self.origin.servers:
                self.origin.use_certificate(self.certfile, self.keyfile)
            else:
                self.origin.certfile, self.origin.keyfile = self.certfile, self.keyfile
        self.origin.rules.clear()
        self.origin.extra_pages.clear()
        self.origin.files.clear()
        self.new_home()

    def close(self):
        self.end_clients()
        try:
            self.origin.stop()
        except Exception:
            pass
        self.stop_peers()
        for p in reversed(self.procs):
            self._end(p)
        self.procs = []
        for name in ("bus.log", "origin.log"):
            src = os.path.join(self.work, name)
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.artifacts, name))
        shutil.rmtree(self.work, ignore_errors=True)
