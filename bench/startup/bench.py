#!/usr/bin/python3
"""Start-up benchmarks in the end-to-end sandbox (run.sh puts each part into fresh namespaces).

  bench.py cold   BUILD ROUNDS   exec -> probe -> /start, and PSS on the start page: the
                                 client, Chromium --app and the bare program, interleaved
  bench.py second BUILD ROUNDS   second launch exec -> exit of the same three, and of the bare
                                 Unix-socket hand-over (the floor); exec -> the running
                                 client's page requests a deep link's path
  bench.py sandbox BUILD ROUNDS  exec -> probe -> /start of the client with web content
                                 sandboxed and unconfined, interleaved

Every round runs every program once, in an order that rotates from round to round; the
report gives medians and the median of the per-round ratios client / Chromium.

RENDERING picks the rendering path the client and the bare program run in: gpu, cpu, both
(each program in each path, in the same rounds), or auto (the default): the path the client
takes by itself on this machine. The client and the bare program always run in the same one.
"""

import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness.sandbox import Sandbox, run  # noqa: E402

CHROMIUM = "/usr/lib/chromium/chromium"


# ---- rendering path ------------------------------------------------------------------------

def automatic_path():
    """The path the client chooses by itself here: cpu without a DRM render node or where
    Mesa is told to use its software rasteriser, else gpu. Passed to both programs
    explicitly, so that a difference between this and the client's own choice cannot split
    them."""
    if os.environ.get("LIBGL_ALWAYS_SOFTWARE", "").lower() in ("1", "true", "yes", "on"):
        return "cpu"
    if os.environ.get("GALLIUM_DRIVER", "").lower() in ("llvmpipe", "softpipe", "swrast"):
        return "cpu"
    try:
        if any(name.startswith("renderD") for name in os.listdir("/dev/dri")):
            return "gpu"
    except OSError:
        pass
    return "cpu"


def rendering_paths():
    value = os.environ.get("RENDERING", "auto")
    paths = {"gpu": ["gpu"], "cpu": ["cpu"], "both": ["gpu", "cpu"],
             "auto": [automatic_path()]}.get(value)
    if paths is None:
        raise SystemExit("RENDERING: gpu, cpu, both or auto, not %r" % value)
    return paths


# ---- processes ---------------------------------------------------------------------------

def _stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def tree(root):
    """The pid, its descendants and whatever else runs in its session (Chromium's crash
    handler leaves the tree but not the session)."""
    children, session = {}, []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = _stat(int(entry))
                children.setdefault(int(fields[1]), []).append(int(entry))
                if int(fields[3]) == root:
                    session.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = set(), [root] + session
    while todo:
        pid = todo.pop()
        if pid not in out:
            out.add(pid)
            todo.extend(children.get(pid, []))
    return sorted(out)


def memory_kib(pid):
    """(PSS, USS) of one process. PSS shares each page among all the processes mapping it,
    on the whole machine: the same program reads lower while others run the same libraries.
    USS (its private pages) does not depend on what else runs."""
    pss = uss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def cpu_ticks(pid):
    """User + system clock ticks of one process."""
    try:
        fields = _stat(pid)
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return 0


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            name = f.read().strip()
        if name in ("chromium", "chrome"):
            # The browser and its helpers share a name; --type= tells them apart.
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                # Its helpers rewrite their command line as one space-separated string.
                for arg in f.read().replace(b"\0", b" ").split():
                    if arg.startswith(b"--type="):
                        return "chromium-" + arg[7:].decode()
            return "chromium-browser"
        return name
    except OSError:
        return "?"


def memory_parts(root):
    """PSS by process name and the USS of the whole tree, in KiB."""
    parts, uss = {}, 0
    for pid in tree(root):
        pss, private = memory_kib(pid)
        parts[name_of(pid)] = parts.get(name_of(pid), 0) + pss
        uss += private
    return parts, uss


# ---- the three programs ------------------------------------------------------------------

class Programs:
    def __init__(self, build):
        self.paths = rendering_paths()
        # Every program in every path asked for: client-gpu, bare-gpu, ..., chromium.
        self.labels = tuple("%s-%s" % (program, path) for path in self.paths
                            for program in ("client", "bare")) + ("chromium",)
        self.client = os.path.join(build, "bin", "corvala_desktop")
        self.bare = os.path.join(build, "bin", "bench_startup_bare")
        self.handover = os.path.join(build, "bin", "bench_startup_handover")
        # The client's loading page with the origin filled in, as the bare program serves it.
        self.page = os.path.join(build, "bench", "startup", "bare-index.html")
        for path in (self.client, self.bare, self.handover, self.page, CHROMIUM):
            if not os.path.exists(path):
                raise SystemExit("missing %s (run.sh builds and installs what is needed)" % path)

    def chromium_profile(self, sb):
        """A fresh profile in the fresh HOME, which trusts the sandbox's test CA through the
        NSS database Chromium reads user roots from."""
        nssdb = os.path.join(sb.home, ".pki", "nssdb")
        os.makedirs(nssdb, exist_ok=True)
        run(["certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"])
        run(["certutil", "-d", "sql:" + nssdb, "-A", "-t", "C,,", "-n", "corvala-bench",
             "-i", sb.ca])
        return os.path.join(sb.home, "chromium-profile")

    def chromium_args(self, profile):
        args = [CHROMIUM, "--user-data-dir=" + profile, "--app=file://" + self.page,
                "--window-size=1440,900", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--password-store=basic",
                # What Debian's launcher script adds for every user.
                "--enable-gpu-rasterization", "--disable-pings", "--media-router=0"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to start as root otherwise
        return args

    def command(self, label, sb):
        """The command line of a cold start of `label` (client-PATH, bare-PATH, or client or
        bare in the first path asked for, or chromium) in the sandbox's current HOME."""
        program, _, path = label.partition("-")
        rendering = "--rendering=" + (path or self.paths[0])
        if program == "client":
            return [self.client, rendering]
        if program == "bare":
            return [self.bare, rendering]
        return self.chromium_args(self.chromium_profile(sb))


def title(label):
    program, _, path = label.partition("-")
    return "Chromium --app" if program == "chromium" else "%s (%s)" % (program, path)


def rotation(labels, i):
    i %= len(labels)
    return tuple(labels[i:]) + tuple(labels[:i])


def start(sb, argv, label):
    """Starts argv; returns (process, exec time, probe request, /start request)."""
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=sb.env(), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(sb.artifacts, label + ".stderr"), "ab"),
                            stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        probe = sb.origin.wait_request(40, label + " probe", since=mark, path="/favicon.ico")
        begin = sb.origin.wait_request(40, label + " /start", since=mark, path="/start")
        agent = sb.origin.wait_agent(40, label + " start page", since_agent=marka,
                                     path="/start")
    except BaseException:
        stop(proc)
        raise
    return proc, t0, probe, begin, agent


def stop(proc):
    try:
        os.killpg(proc.pid, 9)
    except ProcessLookupError:
        pass
    proc.wait()
    time.sleep(0.3)


# ---- report ------------------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio_text(a, b):
    return "%.2f" % (a / b) if b else "-"


def per_round_text(mine, theirs, key):
    """The median, min and max of the per-round ratios."""
    ratios = [a[key] / b[key] for a, b in zip(mine, theirs) if b[key]]
    if not ratios:
        return "-"
    return "%.2f (%.2f-%.2f)" % (median(ratios), min(ratios), max(ratios))


def report_rows(heading, rows, results, unit_fmt, labels):
    """Markdown rows: figure, each program's median over the rounds, then for each client
    path the median of its per-round ratios to Chromium (min-max) and to the bare program
    in the same path."""
    clients = [label for label in labels if label.startswith("client-")]
    header = ["| %s" % heading] + [title(label) for label in labels]
    header += ["%s / Chromium, per round (median, min-max)" % title(c) for c in clients]
    header += ["%s / bare (%s), per round" % (title(c), c.partition("-")[2]) for c in clients
               if "bare-" + c.partition("-")[2] in results]
    lines = [" | ".join(header) + " |", "|---" * (len(header)) + "|"]
    for key, text in rows:
        cells = [text] + [unit_fmt(key, median([r[key] for r in results[label]]))
                          for label in labels]
        cells += [per_round_text(results[c], results["chromium"], key) for c in clients]
        cells += [per_round_text(results[c], results["bare-" + c.partition("-")[2]], key)
                  for c in clients if "bare-" + c.partition("-")[2] in results]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- cold start --------------------------------------------------------------------------

def cold_run(sb, programs, label):
    sb.new_home()
    argv = programs.command(label, sb)
    proc, t0, probe, begin, agent = start(sb, argv, label)
    try:
        time.sleep(2)
        parts, uss = memory_parts(proc.pid)
        return {"probe_ms": (probe.t - t0) * 1000, "start_ms": (begin.t - t0) * 1000,
                "handover_ms": (begin.t - probe.t) * 1000,
                "pss_mib": sum(parts.values()) / 1024.0, "uss_mib": uss / 1024.0,
                "parts": {k: round(v / 1024.0, 1) for k, v in sorted(parts.items())}}
    finally:
        stop(proc)


def cold(build, rounds, out):
    programs = Programs(build)
    sb = Sandbox("bench-cold", programs.client, "/tmp/corvala-bench/cold")
    labels = programs.labels
    results = {label: [] for label in labels}
    try:
        sb.start()
        load_before = load_text()
        for i in range(rounds):
            for label in rotation(labels, i):
                r = cold_run(sb, programs, label)
                results[label].append(r)
                print("round %2d %-10s probe %6.0f ms  /start %6.0f ms  probe->/start %5.0f ms"
                      "  PSS %6.1f MiB  USS %6.1f MiB %s" % (
                          i + 1, label, r["probe_ms"], r["start_ms"], r["handover_ms"],
                          r["pss_mib"], r["uss_mib"], json.dumps(r["parts"])), flush=True)
        load_after = load_text()
    finally:
        sb.close()
    fmt = lambda key, v: "%.1f MiB" % v if key.endswith("_mib") else "%.0f ms" % v
    lines = report_rows("cold start (%d rounds)" % rounds, [
        ("probe_ms", "exec → the loading page's probe reaches the origin"),
        ("start_ms", "exec → `/start` requested"),
        ("handover_ms", "probe → `/start` (the hand-over step)"),
        ("pss_mib", "PSS of the process tree on the start page"),
        ("uss_mib", "USS (private memory) of the process tree on the start page")],
        results, fmt, labels)
    for label in labels:
        parts = {}
        for r in results[label]:
            for k, v in r["parts"].items():
                parts.setdefault(k, []).append(v)
        lines.append("")
        lines.append("PSS by process, %s (median MiB): %s" % (title(label), ", ".join(
            "%s %.1f" % (k, median(v)) for k, v in sorted(parts.items()))))
    lines.append("")
    lines.append("load average before / after: %s / %s" % (load_before, load_after))
    emit(lines, out, results)


# ---- second launch -----------------------------------------------------------------------

def timed(argv, env):
    t0 = time.monotonic()
    rc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        stdin=subprocess.DEVNULL).returncode
    return (time.monotonic() - t0) * 1000, rc


def second(build, rounds, out):
    programs = Programs(build)
    sb = Sandbox("bench-second", programs.client, "/tmp/corvala-bench/second")
    primaries = []
    # One path: the second launch hands over to the one running instance of each program.
    path = programs.paths[0]
    labels = ("client-" + path, "chromium", "bare-" + path)
    commands = {}
    try:
        sb.start()
        env = sb.env()
        for label in labels:
            argv = programs.command(label, sb)
            if label.startswith("bare-"):
                argv = argv + ["--unique"]
            proc, _, _, _, _ = start(sb, argv, label)
            primaries.append(proc)
            # A second launch of the same app: Chromium hands it to the running browser,
            # which opens the app window again.
            commands[label] = argv
        floor_socket = os.path.join(sb.xdg["XDG_RUNTIME_DIR"], "bench-handover.sock")
        floor = subprocess.Popen([programs.handover, floor_socket], stdout=subprocess.PIPE,
                                 start_new_session=True)
        primaries.append(floor)
        floor.stdout.readline()
        commands["floor"] = [programs.handover, floor_socket, "--second"]
        results = {label: [] for label in labels + ("floor",)}
        load_before = load_text()
        for i in range(rounds):
            for label in rotation(labels, i) + ("floor",):
                ms, rc = timed(commands[label], env)
                if rc != 0:
                    raise SystemExit("%s: second launch exit status %d" % (label, rc))
                results[label].append({"exit_ms": ms})
        links = []
        for i in range(rounds):
            mark = sb.origin.mark()
            path = "/bench/%d" % i
            t0 = time.monotonic()
            subprocess.run(commands[labels[0]] + ["corvala://p" + path], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            req = sb.origin.wait_request(20, path, since=mark, path=path)
            links.append((req.t - t0) * 1000)
            sb.origin.wait_agent(20, path, path=path)
        load_after = load_text()
    finally:
        for proc in primaries:
            stop(proc)
        sb.close()
    fmt = lambda key, v: "%.1f ms" % v
    lines = report_rows("second launch (%d rounds)" % rounds, [
        ("exit_ms", "second launch exec → exit")], results, fmt, labels)
    floor_ms = median([r["exit_ms"] for r in results["floor"]])
    client_ms = median([r["exit_ms"] for r in results[labels[0]]])
    per_round = [c["exit_ms"] / f["exit_ms"] for c, f in zip(results[labels[0]],
                                                            results["floor"])]
    lines.append("")
    lines.append("bare Unix-socket hand-over (libc only), exec → exit: %.2f ms; client / it "
                 "%.2f (per round median %.2f)" % (floor_ms, client_ms / floor_ms,
                                                   median(per_round)))
    lines.append("client second launch exec → the running page requests the linked path: "
                 "%.1f ms (min %.1f, max %.1f)" % (median(links), min(links), max(links)))
    lines.append("load average before / after: %s / %s" % (load_before, load_after))
    emit(lines, out, results)


# ---- the web-content sandbox's cost -------------------------------------------------------

def sandbox(build, rounds, out):
    """The client cold, sandboxed and unconfined, interleaved. Unconfined is the same binary
    with a bwrap on PATH that fails: the client's check fails and it runs web content as it
    does where the sandbox cannot start. Both pay for the check."""
    programs = Programs(build)
    sb = Sandbox("bench-sandbox", programs.client, "/tmp/corvala-bench/sandbox")
    failing = os.path.join(sb.work, "no-bwrap")
    os.makedirs(failing, exist_ok=True)
    with open(os.path.join(failing, "bwrap"), "w") as f:
        f.write("#!/bin/sh\nexit 1\n")
    os.chmod(os.path.join(failing, "bwrap"), 0o755)
    kinds = {"sandboxed": {}, "unconfined": {"PATH": failing + ":" + sb.xenv()["PATH"]}}
    results = {kind: [] for kind in kinds}
    try:
        sb.start()
        load_before = load_text()
        for i in range(rounds):
            order = list(kinds) if i % 2 == 0 else list(reversed(list(kinds)))
            for kind in order:
                sb.new_home()
                mark = sb.origin.mark()
                t0 = time.monotonic()
                proc = subprocess.Popen(programs.command("client", sb),
                                        env=dict(sb.env(), **kinds[kind]),
                                        stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                        stderr=open(os.path.join(sb.artifacts, kind + ".stderr"),
                                                    "ab"), start_new_session=True)
                try:
                    probe = sb.origin.wait_request(40, kind + " probe", since=mark,
                                                   path="/favicon.ico")
                    begin = sb.origin.wait_request(40, kind + " /start", since=mark,
                                                   path="/start")
                finally:
                    stop(proc)
                r = {"probe_ms": (probe.t - t0) * 1000, "start_ms": (begin.t - t0) * 1000}
                results[kind].append(r)
                print("round %2d %-10s probe %6.0f ms  /start %6.0f ms" % (
                    i + 1, kind, r["probe_ms"], r["start_ms"]), flush=True)
        load_after = load_text()
    finally:
        sb.close()
    lines = ["| web-content sandbox (%d rounds, %s rendering) | sandboxed | unconfined | cost | "
             "per-round cost (median, min-max) |" % (rounds, programs.paths[0]),
             "|---|---|---|---|---|"]
    for key, text in (("probe_ms", "exec → the loading page's probe reaches the origin"),
                      ("start_ms", "exec → `/start` requested")):
        a = median([r[key] for r in results["sandboxed"]])
        b = median([r[key] for r in results["unconfined"]])
        per_round = [x[key] / y[key] - 1 for x, y in zip(results["sandboxed"],
                                                         results["unconfined"])]
        lines.append("| %s | %.0f ms | %.0f ms | %+.1f %% | %+.1f %% (%+.1f to %+.1f) |" % (
            text, a, b, 100 * (a / b - 1), 100 * median(per_round), 100 * min(per_round),
            100 * max(per_round)))
    lines.append("")
    lines.append("load average before / after: %s / %s" % (load_before, load_after))
    emit(lines, out, results)


def emit(lines, out, results):
    print()
    print("\n".join(lines), flush=True)
    if out:
        with open(out, "w") as f:
            json.dump({"table": lines, "results": results}, f, indent=1)


if __name__ == "__main__":
    what, build, rounds = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    out = sys.argv[4] if len(sys.argv) > 4 else None
    {"cold": cold, "second": second, "sandbox": sandbox}[what](build, rounds, out)
