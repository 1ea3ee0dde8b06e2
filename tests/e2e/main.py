#!/usr/bin/python3
"""Runs one scenario group inside its sandbox.

  main.py GROUP BINARY ARTIFACTS     (run_group.sh puts it into fresh namespaces first)

A group is the module scenarios/GROUP.py; its SCENARIOS list is run in order, each after a
reset (no client, fresh HOME). Exit status: 0 all passed, 1 any failed, 77 the group cannot
run here (every scenario skipped, with the reason printed).
Set E2E_ONLY=name1,name2 to run some scenarios only.
"""

import importlib
import os
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.sandbox import Failure, Sandbox, Skip  # noqa: E402


def main():
    group = sys.argv[1]
    binary, artifacts = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not os.access(binary, os.X_OK):
        print("FAIL: the client executable %s does not exist (not built?)" % binary)
        return 1
    module = importlib.import_module("scenarios." + group)
    only = [s for s in os.environ.get("E2E_ONLY", "").split(",") if s]
    scenarios = [s for s in module.SCENARIOS if not only or s.__name__ in only]
    sandbox = Sandbox(group, binary, artifacts, **getattr(module, "SANDBOX", {}))

    def on_signal(signum, _frame):
        print("group %s: signal %d, cleaning up" % (group, signum), flush=True)
        sandbox.close()
        os._exit(1)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    results = []
    try:
        for scenario in scenarios:
            name = scenario.__name__
            began = time.monotonic()
            print("---- %s" % name, flush=True)
            try:
                scenario(sandbox)
                status, detail = "PASS", ""
            except Skip as e:
                status, detail = "SKIP", str(e)
            except Failure as e:
                status, detail = "FAIL", str(e)
            except Exception:
                status, detail = "FAIL", traceback.format_exc()
            if status == "FAIL":
                for c in sandbox.clients:
                    tail = c.stderr()[-1500:]
                    if tail.strip():
                        detail += "\n[stderr of %s, pid %d]\n%s" % (c.name, c.pid, tail)
            results.append((name, status, detail))
            print("%s %s (%.1f s)%s" % (status, name, time.monotonic() - began,
                                         ("\n    " + detail.replace("\n", "\n    "))
                                         if detail else ""), flush=True)
            sandbox.reset()
    finally:
        sandbox.close()
    print("==== group %s: %d passed, %d failed, %d skipped; artifacts in %s" % (
        group, sum(r[1] == "PASS" for r in results), sum(r[1] == "FAIL" for r in results),
        sum(r[1] == "SKIP" for r in results), artifacts))
    if any(r[1] == "FAIL" for r in results):
        return 1
    if results and all(r[1] == "SKIP" for r in results):
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
