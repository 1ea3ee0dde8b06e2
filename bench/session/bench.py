#!/usr/bin/python3
"""Session benchmarks in the end-to-end sandbox (run.sh puts each part into fresh namespaces).
Every program starts as in the start-up benchmark and works on the origin's /start page.

  bench.py workload BUILD SECONDS   a studio-like page: a few thousand balls on a 2D canvas,
                                    then on WebGL; frames per second and CPU time per frame of
                                    the whole process tree, for the client, Chromium --app
                                    and the bare program (the client and the bare program in
                                    the rendering paths RENDERING asks for, as in the start-up
                                    benchmark); WORKLOAD_ROUNDS rounds (1), each running every
                                    program once in an order that rotates
  bench.py calls    BUILD SECONDS   page calls of the client (plugin:app|version,
                                    set_export_progress, 16 concurrent callers, events
                                    delivered) against the bare program's echo scheme
  bench.py soak     BUILD CALLS CYCLES
                                    one client run: CALLS page calls, then CYCLES listener,
                                    menu and image create/close cycles; UI and web process
                                    memory sampled every tenth of the way
"""

import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))

import bench as startup  # noqa: E402
from harness.sandbox import Sandbox  # noqa: E402

TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")

# The workload: BALLS balls moving and bouncing in a full-window canvas, drawn every frame;
# the page counts requestAnimationFrame callbacks for SECONDS seconds.
WORKLOAD = r"""
const kind = %(kind)s, balls = %(balls)d, seconds = %(seconds)f;
document.body.innerHTML = '';
document.body.style.margin = '0';
const canvas = document.createElement('canvas');
canvas.width = innerWidth; canvas.height = innerHeight;
canvas.style.display = 'block';
document.body.appendChild(canvas);
const w = canvas.width, h = canvas.height;
let seed = 1;
const random = () => (seed = (seed * 16807) %% 2147483647) / 2147483647;
const x = new Float32Array(balls), y = new Float32Array(balls);
const vx = new Float32Array(balls), vy = new Float32Array(balls);
for (let i = 0; i < balls; i++) {
  x[i] = random() * w; y[i] = random() * h;
  vx[i] = (random() - 0.5) * 8; vy[i] = (random() - 0.5) * 8;
}
function step() {
  for (let i = 0; i < balls; i++) {
    vy[i] += 0.2; x[i] += vx[i]; y[i] += vy[i];
    if (x[i] < 0 || x[i] > w) { vx[i] = -vx[i]; x[i] = Math.min(Math.max(x[i], 0), w); }
    if (y[i] > h) { vy[i] = -vy[i] * 0.98; y[i] = h; }
  }
}
let draw;
if (kind === '2d') {
  const ctx = canvas.getContext('2d');
  const colours = ['#0891b2', '#f59e0b', '#ef4444', '#22c55e', '#a855f7'];
  draw = () => {
    ctx.fillStyle = '#0a0a0a'; ctx.fillRect(0, 0, w, h);
    for (let c = 0; c < colours.length; c++) {
      ctx.fillStyle = colours[c]; ctx.beginPath();
      for (let i = c; i < balls; i += colours.length) {
        ctx.moveTo(x[i] + 6, y[i]); ctx.arc(x[i], y[i], 6, 0, 6.2832);
      }
      ctx.fill();
    }
  };
} else {
  const gl = canvas.getContext('webgl');
  // Chromium refuses WebGL on a software GL it blocklists: reported, not counted.
  if (!gl) return {frames: 0, width: w, height: h, error: 'no WebGL context'};
  const shader = (type, text) => {
    const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s;
  };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER,
    'attribute vec2 p; uniform vec2 size; void main() {' +
    ' gl_Position = vec4(p / size * 2.0 - 1.0, 0.0, 1.0); gl_Position.y = -gl_Position.y;' +
    ' gl_PointSize = 12.0; }'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
    'precision mediump float; void main() { vec2 d = gl_PointCoord - 0.5;' +
    ' if (dot(d, d) > 0.25) discard; gl_FragColor = vec4(0.03, 0.57, 0.7, 1.0); }'));
  gl.linkProgram(program); gl.useProgram(program);
  const buffer = gl.createBuffer();
  const points = new Float32Array(balls * 2);
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  const at = gl.getAttribLocation(program, 'p');
  gl.enableVertexAttribArray(at);
  gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
  gl.uniform2f(gl.getUniformLocation(program, 'size'), w, h);
  gl.viewport(0, 0, w, h);
  draw = () => {
    for (let i = 0; i < balls; i++) { points[2 * i] = x[i]; points[2 * i + 1] = y[i]; }
    gl.bufferData(gl.ARRAY_BUFFER, points, gl.DYNAMIC_DRAW);
    gl.clearColor(0.04, 0.04, 0.04, 1); gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.POINTS, 0, balls);
  };
}
// A second of warm-up, then the counted frames.
let frames = 0, started = 0;
await new Promise((done) => {
  const frame = (now) => {
    step(); draw();
    if (!started && now > 0) started = now + 1000;
    if (started && now >= started) frames++;
    if (started && now - started >= seconds * 1000) return done();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
return {frames, width: w, height: h};
"""

# Page calls: `count` calls spread over `callers` concurrent loops; each call is `call`.
CALLS = r"""
const callers = %(callers)d, count = %(count)d, seconds = %(seconds)f;
const call = %(call)s;
let done = 0, failed = '';
const t0 = performance.now(), end = seconds > 0 ? t0 + seconds * 1000 : Infinity;
async function loop(share) {
  for (let i = 0; i < share && performance.now() < end; i++) {
    try { await call(); } catch (e) { failed = String(e); return; }
    done++;
  }
}
const share = count > 0 ? Math.ceil(count / callers) : Infinity;
await Promise.all(Array.from({length: callers}, () => loop(share)));
if (failed) throw failed;
return {calls: done, ms: performance.now() - t0};
"""

INVOKE_VERSION = "() => window.__CORVALA__.core.invoke('plugin:app|version', {})"
INVOKE_PROGRESS = ("() => window.__CORVALA__.core.invoke('set_export_progress', "
                   "{progress: Math.random()})")
# The bare program's floor: the same kind of request the bridge sends (a POST carrying the
# call in a header, CORS-enabled custom scheme), answered with "{}" at once.
BARE_ECHO = ("() => fetch('bare-echo://localhost/', {method: 'POST', cache: 'no-store', "
             "credentials: 'omit', headers: {'Bare-Call': encodeURIComponent("
             "JSON.stringify({cmd: 'plugin:app|version', args: {}}))}}).then((r) => r.json())")

# Events delivered native -> page: the page emits, the client delivers to its listener.
EVENTS = r"""
const seconds = %(seconds)f;
let got = 0;
const unlisten = await window.__CORVALA__.event.listen('bench-event', () => { got++; });
const t0 = performance.now();
let sent = 0;
while (performance.now() - t0 < seconds * 1000) {
  await window.__CORVALA__.event.emit('bench-event', {n: sent});
  sent++;
}
await new Promise((r) => setTimeout(r, 200));
const ms = performance.now() - t0;
await unlisten();
return {sent, got, ms};
"""

# Create/close cycles of page-owned things, each of the kinds asked for: a listener added and
# removed; a menu item and a menu holding it created and closed (the item first: closing a
# menu also releases the items only it holds); an image created and closed.
CYCLES = r"""
const cycles = %(cycles)d, kinds = new Set(%(kinds)s);
const api = window.__CORVALA__;
const pixels = Array.from({length: 16 * 16 * 4}, (_, i) => i & 255);
for (let i = 0; i < cycles; i++) {
  if (kinds.has('listen')) {
    const unlisten = await api.event.listen('bench-cycle', () => {});
    await unlisten();
  }
  if (kinds.has('menu')) {
    const [item] = await api.core.invoke('plugin:menu|new',
      {kind: 'MenuItem', options: {text: 'Item ' + i, id: 'i' + i}});
    const [menu] = await api.core.invoke('plugin:menu|new',
      {kind: 'Menu', options: {items: [[item, 'MenuItem']]}});
    await api.core.invoke('plugin:resources|close', {rid: item});
    await api.core.invoke('plugin:resources|close', {rid: menu});
  }
  if (kinds.has('image')) {
    const image = await api.core.invoke('plugin:image|new', {rgba: pixels, width: 16, height: 16});
    await api.core.invoke('plugin:resources|close', {rid: image});
  }
}
return cycles;
"""
CYCLE_KINDS = ("listen", "menu", "image")
MEMORY = "UI PSS %.1f USS %.1f dirty %.1f, web PSS %.1f USS %.1f dirty %.1f MiB"


def ticks(root):
    return sum(startup.cpu_ticks(pid) for pid in startup.tree(root))


def ticks_by_process(root):
    """Clock ticks by process: "ui" for the program's own process, the others by name (the
    engine's web and network processes, Chromium's renderer and GPU processes)."""
    out = {}
    for pid in startup.tree(root):
        name = "ui" if pid == root else startup.name_of(pid)
        out[name] = out.get(name, 0) + startup.cpu_ticks(pid)
    return out


def launch(sb, programs, label):
    sb.new_home()
    proc, _, _, _, agent = startup.start(sb, programs.command(label, sb), label)
    return proc, agent


def run_job(sb, agent, code, timeout):
    return sb.origin.value(agent, code, timeout=timeout)


# ---- workload ----------------------------------------------------------------------------

def workload(build, seconds, out):
    programs = startup.Programs(build)
    sb = Sandbox("bench-workload", programs.client, "/tmp/corvala-bench/workload")
    results = {}
    cases = [("2d", 3000), ("webgl", 5000)]
    labels = programs.labels
    rounds = int(os.environ.get("WORKLOAD_ROUNDS", "1"))
    try:
        sb.start()
        load_before = startup.load_text()
        for i, (kind, balls) in [(i, case) for i in range(rounds) for case in cases]:
            for label in startup.rotation(labels, i):
                proc, agent = launch(sb, programs, label)
                try:
                    time.sleep(1)
                    before = ticks(proc.pid)
                    split_before = ticks_by_process(proc.pid)
                    r = run_job(sb, agent, WORKLOAD % {"kind": json.dumps(kind), "balls": balls,
                                                       "seconds": seconds}, seconds + 60)
                    # The CPU time covers the warm-up second too: counted per counted frame,
                    # it errs on the high side for every program alike.
                    cpu_ms = (ticks(proc.pid) - before) * TICK_MS
                    split = ticks_by_process(proc.pid)
                    # Nothing counted (no WebGL context): no split either.
                    split = {name: round((n - split_before.get(name, 0)) * TICK_MS /
                                         r["frames"], 1)
                             for name, n in sorted(split.items())} if r["frames"] else {}
                    row = {"fps": r["frames"] / seconds, "cpu_ms_per_frame":
                           cpu_ms / r["frames"] if r["frames"] else float("nan"),
                           "size": "%dx%d" % (r["width"], r["height"]),
                           "error": r.get("error", ""), "split": split}
                    sb.screenshot("workload-%s-%s" % (kind, label))
                finally:
                    startup.stop(proc)
                results.setdefault(kind, {}).setdefault(label, []).append(row)
                print("round %d %-6s %-10s %5.1f frames/s  %6.1f ms CPU per frame  (%s) %s "
                      "per process: %s" % (i + 1, kind, label, row["fps"],
                                           row["cpu_ms_per_frame"], row["size"], row["error"],
                                           json.dumps(split)), flush=True)
        load_after = startup.load_text()
    finally:
        sb.close()
    clients = [label for label in labels if label.startswith("client-")]
    header = ["| workload (%d s each, %d round%s)" % (seconds, rounds, "" if rounds == 1 else "s")]
    header += [startup.title(label) for label in labels]
    header += ["%s / %s" % (startup.title(c), other) for c in clients
               for other in ("Chromium", "bare (%s)" % c.partition("-")[2])]
    lines = [" | ".join(header) + " |", "|---" * len(header) + "|"]
    for kind, balls in cases:
        r = results[kind]
        for key, text, fmt in (("fps", "frames per second", "%.1f"),
                               ("cpu_ms_per_frame", "CPU ms per frame (process tree)", "%.1f")):
            def value(label):
                counted = [row[key] for row in r[label] if not row["error"]]
                return startup.median(counted) if counted else None

            def cell(label):
                v = value(label)
                if v is None:
                    return r[label][0]["error"]
                rows = [row[key] for row in r[label] if not row["error"]]
                spread = " (%s-%s)" % (fmt % min(rows), fmt % max(rows)) if len(rows) > 1 else ""
                return fmt % v + spread

            def ratio(a, b):
                x, y = value(a), value(b)
                return "-" if x is None or not y else "%.2f" % (x / y)

            cells = ["%s, %d balls: %s" % ("2D canvas" if kind == "2d" else "WebGL", balls,
                                            text)]
            cells += [cell(label) for label in labels]
            cells += [ratio(c, other) for c in clients
                      for other in ("chromium", "bare-" + c.partition("-")[2])]
            lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    for kind, balls in cases:
        for label in labels:
            parts = {}
            for row in results[kind][label]:
                for name, ms in row["split"].items():
                    parts.setdefault(name, []).append(ms)
            lines.append("CPU ms per frame by process, %s %s (median): %s" % (
                kind, startup.title(label), ", ".join(
                    "%s %.1f" % (name, startup.median(v)) for name, v in sorted(parts.items()))))
    lines.append("")
    lines.append("load average before / after: %s / %s" % (load_before, load_after))
    startup.emit(lines, out, results)


# ---- page calls --------------------------------------------------------------------------

def rate(r):
    return r["calls"] / (r["ms"] / 1000.0)


def calls(build, seconds, out):
    programs = startup.Programs(build)
    sb = Sandbox("bench-calls", programs.client, "/tmp/corvala-bench/calls")
    rows = {}
    try:
        sb.start()
        load_before = startup.load_text()
        for label, cases in (("client", (("version", INVOKE_VERSION, 1),
                                         ("set_export_progress", INVOKE_PROGRESS, 1),
                                         ("version16", INVOKE_VERSION, 16))),
                             ("bare", (("echo", BARE_ECHO, 1), ("echo16", BARE_ECHO, 16)))):
            proc, agent = launch(sb, programs, label)
            try:
                for name, call, callers in cases:
                    r = run_job(sb, agent, CALLS % {"callers": callers, "count": 0,
                                                    "seconds": seconds, "call": call},
                                seconds + 60)
                    rows[name] = rate(r)
                    print("%-6s %-20s %2d callers: %8.0f calls/s" % (
                        label, name, callers, rows[name]), flush=True)
                if label == "client":
                    r = run_job(sb, agent, EVENTS % {"seconds": seconds}, seconds + 60)
                    rows["events"] = r["got"] / (r["ms"] / 1000.0)
                    rows["events_lost"] = r["sent"] - r["got"]
                    print("client events: %d emitted, %d delivered, %.0f/s" % (
                        r["sent"], r["got"], rows["events"]), flush=True)
            finally:
                startup.stop(proc)
        load_after = startup.load_text()
    finally:
        sb.close()
    lines = ["| page calls (%d s each) | per second | / bare echo round trip |" % seconds,
             "|---|---|---|",
             "| bare program: custom-scheme fetch round trip, sequential | %.0f | 1.00 |" % (
                 rows["echo"]),
             "| client: `plugin:app|version`, sequential | %.0f | %.2f |" % (
                 rows["version"], rows["version"] / rows["echo"]),
             "| client: `set_export_progress`, sequential | %.0f | %.2f |" % (
                 rows["set_export_progress"], rows["set_export_progress"] / rows["echo"]),
             "| bare program: echo, 16 concurrent callers | %.0f | %.2f |" % (
                 rows["echo16"], rows["echo16"] / rows["echo"]),
             "| client: `plugin:app|version`, 16 concurrent callers | %.0f | %.2f (%.2f of "
             "the bare echo with 16 callers) |" % (rows["version16"],
                                                  rows["version16"] / rows["echo"],
                                                  rows["version16"] / rows["echo16"]),
             "| client: events delivered native → page (emit, listener) | %.0f | %.2f |" % (
                 rows["events"], rows["events"] / rows["echo"]),
             "",
             "events emitted but not delivered: %d" % rows["events_lost"],
             "load average before / after: %s / %s" % (load_before, load_after)]
    startup.emit(lines, out, rows)


# ---- soak --------------------------------------------------------------------------------

def private_dirty_kib(pid):
    """The private pages a process wrote to (heaps, stacks, its own buffers). Unlike USS it
    leaves out clean file pages (library code), which count as private only while no other
    process on the machine maps them: USS moves by tens of MiB when another WebKit program
    starts or ends anywhere on the machine."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            return sum(int(line.split()[1]) for line in f if line.startswith("Private_Dirty:"))
    except OSError:
        return 0


def sample(proc):
    """(UI PSS, UI USS, UI private dirty, web PSS, web USS, web private dirty) in MiB."""
    ui = startup.memory_kib(proc.pid) + (private_dirty_kib(proc.pid),)
    web = (0, 0, 0)
    for pid in web_pids(proc):
        web = tuple(a + b for a, b in zip(web, startup.memory_kib(pid) +
                                          (private_dirty_kib(pid),)))
    return tuple(v / 1024.0 for v in ui + web)


def web_pids(proc):
    return [pid for pid in startup.tree(proc.pid)
            if startup.name_of(pid).startswith("WebKitWebProces")]


def keep_smaps(proc, where, name):
    """Copies the UI and web processes' smaps to `where` (SOAK_SMAPS), to tell which mapping
    grew between two samples."""
    for label, pid in [("ui", proc.pid)] + [("web%d" % i, p)
                                              for i, p in enumerate(web_pids(proc))]:
        try:
            with open("/proc/%d/smaps" % pid) as f, \
                    open(os.path.join(where, "%s-%s.smaps" % (name, label)), "w") as o:
                o.write(f.read())
        except OSError:
            pass


def soak(build, total_calls, total_cycles, out):
    # SOAK_SAMPLES: samples per phase (10: every tenth); SOAK_KINDS: the cycle kinds, a
    # comma-separated subset of listen,menu,image; SOAK_ENV: "NAME=VALUE ..." added to the
    # client's environment; SOAK_SMAPS: a folder that gets both processes' smaps per sample;
    # SOAK_REST: seconds of idling at the end, sampled every ten (0).
    parts = int(os.environ.get("SOAK_SAMPLES", "10"))
    rest = int(os.environ.get("SOAK_REST", "0"))
    kinds = os.environ.get("SOAK_KINDS", ",".join(CYCLE_KINDS)).split(",")
    if not kinds or any(k not in CYCLE_KINDS for k in kinds):
        raise SystemExit("SOAK_KINDS: a comma-separated subset of " + ",".join(CYCLE_KINDS))
    extra = dict(item.split("=", 1) for item in os.environ.get("SOAK_ENV", "").split())
    smaps = os.environ.get("SOAK_SMAPS")
    if smaps:
        os.makedirs(smaps, exist_ok=True)
    programs = startup.Programs(build)
    sb = Sandbox("bench-soak", programs.client, "/tmp/corvala-bench/soak")
    samples = []

    def take(kind, n):
        samples.append((kind, n, round(time.monotonic() - started, 1)) + sample(proc))
        if smaps:
            keep_smaps(proc, smaps, "%s-%08d" % (kind, n))

    try:
        sb.start()
        if extra:
            env = sb.env
            sb.env = lambda *a, **k: dict(env(*a, **k), **extra)
        started = time.monotonic()
        proc, agent = launch(sb, programs, "client")
        try:
            time.sleep(2)
            take("calls", 0)
            step = max(total_calls // parts, 1)
            done = 0
            t0 = time.monotonic()
            while done < total_calls:
                r = run_job(sb, agent, CALLS % {"callers": 16, "count": step, "seconds": 0,
                                                "call": INVOKE_VERSION}, 1800)
                done += r["calls"]
                take("calls", done)
                print("%8d calls (%.0f/s) at %.0f s: " % (done, r["calls"] / (r["ms"] / 1000.0),
                                                      samples[-1][2]) + MEMORY % samples[-1][3:],
                      flush=True)
            calls_s = time.monotonic() - t0
            step = max(total_cycles // parts, 1)
            done = 0
            while done < total_cycles:
                done += run_job(sb, agent, CYCLES % {"cycles": step, "kinds": json.dumps(kinds)},
                                1800)
                take("cycles", done)
                print("%8d cycles (%s) at %.0f s: " % (done, "+".join(kinds), samples[-1][2]) +
                      MEMORY % samples[-1][3:], flush=True)
            # Idle: what the page's collector and the allocators give back with nothing to do.
            for rested in range(10, rest + 1, 10):
                time.sleep(10)
                take("idle", rested)
                print("idle %4d s: " % rested + MEMORY % samples[-1][3:], flush=True)
            alive = proc.poll() is None
        finally:
            startup.stop(proc)
    finally:
        sb.close()
    calls_rows = [s for s in samples if s[0] == "calls"]
    cycle_rows = [s for s in samples if s[0] == "cycles"]
    # Warm: from the second sample on (the first tenth fills the caches and pools).
    warm, last = calls_rows[2] if len(calls_rows) > 2 else calls_rows[0], calls_rows[-1]
    per_million = 1e6 / max(last[1] - warm[1], 1)
    cycles_text = " + ".join({"listen": "listener", "menu": "menu", "image": "image"}[k]
                             for k in kinds) + " cycles"
    lines = ["| soak, one client run | at | UI PSS | UI USS | UI dirty | web PSS | web USS | "
             "web dirty |", "|---|---|---|---|---|---|---|---|"]
    for row in samples:
        lines.append("| after %d %s | %.0f s | " % (
            row[1], {"calls": "page calls", "cycles": cycles_text, "idle": "s idle"}[row[0]],
            row[2]) +
            " | ".join("%.1f MiB" % v for v in row[3:]) + " |")
    growth = lambda a, b, scale=1: "UI USS %+.2f (dirty %+.2f) MiB, web USS %+.2f (dirty %+.2f) " \
        "MiB" % tuple((b[i] - a[i]) * scale for i in (4, 5, 7, 8))
    lines.append("")
    lines.append("USS: private pages; dirty: the private pages written to, which leaves out "
                 "library code that other processes on the machine may or may not share")
    lines.append("growth once warm (after %d → %d calls), scaled to 10^6 calls: %s (%.0f calls/s "
                 "with 16 callers)" % (warm[1], last[1], growth(warm, last, per_million),
                                       last[1] / calls_s))
    if cycle_rows:
        lines.append("growth over %d cycles (after the first tenth): %s" % (
            cycle_rows[-1][1], growth(cycle_rows[0], cycle_rows[-1])))
    lines.append("client still running at the end: %s" % alive)
    startup.emit(lines, out, samples)


if __name__ == "__main__":
    what, build = sys.argv[1], os.path.abspath(sys.argv[2])
    if what == "soak":
        out = sys.argv[5] if len(sys.argv) > 5 else None
        soak(build, int(sys.argv[3]), int(sys.argv[4]), out)
    else:
        out = sys.argv[4] if len(sys.argv) > 4 else None
        {"workload": workload, "calls": calls}[what](build, float(sys.argv[3]), out)
