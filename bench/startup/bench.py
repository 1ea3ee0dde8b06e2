#!/usr/bin/python3
"""Start-up benchmarks in the end-to-end sandbox (run.sh puts this into fresh namespaces).

  bench.py cold   CLIENT BARE RUNS      exec -> probe -> /start, and PSS on the start page,
                                        the client and the bare program side by side
  bench.py second CLIENT RUNS           second launch exec -> exit, and exec -> the running
                                        instance's page requests the linked path
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness.sandbox import Sandbox  # noqa: E402


def tree(root):
    """The pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def cold_run(sb, binary, label):
    sb.new_home()
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    env = sb.env()
    t0 = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        probe = sb.origin.wait_request(30, label + " probe", since=mark, path="/favicon.ico")
        start = sb.origin.wait_request(30, label + " /start", since=mark, path="/start")
        sb.origin.wait_agent(30, label + " start page", since_agent=marka, path="/start")
        time.sleep(2)
        pids = tree(proc.pid)
        parts = {}
        for pid in pids:
            parts[name_of(pid)] = parts.get(name_of(pid), 0) + pss_kib(pid)
        return {"probe_ms": (probe.t - t0) * 1000, "start_ms": (start.t - t0) * 1000,
                "pss_mib": sum(parts.values()) / 1024.0,
                "parts": {k: round(v / 1024.0, 1) for k, v in parts.items()}}
    finally:
        os.killpg(proc.pid, 9)
        proc.wait()
        time.sleep(0.3)


def cold(client, bare, runs):
    sb = Sandbox("bench-cold", client, "/tmp/corvala-bench")
    try:
        sb.start()
        results = {"client": [], "bare": []}
        for i in range(runs):
            for label, binary in (("client", client), ("bare", bare)):
                r = cold_run(sb, binary, label)
                results[label].append(r)
                print("%-6s run %2d: probe %6.0f ms  /start %6.0f ms  PSS %6.1f MiB %s" % (
                    label, i + 1, r["probe_ms"], r["start_ms"], r["pss_mib"], r["parts"]),
                    flush=True)
        print()
        med = {}
        for label in ("client", "bare"):
            rows = results[label]
            med[label] = {k: statistics.median(r[k] for r in rows)
                          for k in ("probe_ms", "start_ms", "pss_mib")}
            print("median %-6s (%d runs): exec->probe %.0f ms, exec->/start %.0f ms, "
                  "PSS %.1f MiB" % (label, len(rows), med[label]["probe_ms"],
                                    med[label]["start_ms"], med[label]["pss_mib"]))
        for k in ("probe_ms", "start_ms", "pss_mib"):
            print("client / bare %-9s %+.1f %%" % (k, 100.0 * (med["client"][k] /
                                                           med["bare"][k] - 1)))
    finally:
        sb.close()


def second(client, runs):
    sb = Sandbox("bench-second", client, "/tmp/corvala-bench")
    try:
        sb.start()
        primary = sb.launch(name="primary")
        primary.wait_window(40)
        sb.start_page(primary, 40)
        env = sb.env()
        exits = []
        for i in range(runs):
            t0 = time.monotonic()
            rc = subprocess.run([client], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
            exits.append((time.monotonic() - t0) * 1000)
            assert rc == 0, "second launch exit status %r" % rc
        links = []
        for i in range(runs):
            mark = sb.origin.mark()
            path = "/bench/%d" % i
            t0 = time.monotonic()
            subprocess.run([client, "corvala://p" + path], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            req = sb.origin.wait_request(20, path, since=mark, path=path)
            links.append((req.t - t0) * 1000)
            sb.origin.wait_agent(20, path, path=path)
        print("second launch exec -> exit, %d runs: median %.2f ms (min %.2f, max %.2f)" % (
            runs, statistics.median(exits), min(exits), max(exits)))
        print("second launch exec -> linked path requested, %d runs: median %.1f ms "
              "(min %.1f, max %.1f)" % (runs, statistics.median(links), min(links),
                                        max(links)))
    finally:
        sb.close()


if __name__ == "__main__":
    if sys.argv[1] == "cold":
        cold(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), int(sys.argv[4]))
    else:
        second(os.path.abspath(sys.argv[2]), int(sys.argv[3]))
