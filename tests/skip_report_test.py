#!/usr/bin/python3
"""`make test`'s run (run.sh) on a small ctest project: the reasons of what was skipped reach
the end of its output, and its exit status is ctest's.

  skip_report_test.py RUN_SH WORK_DIR
"""

import os
import shutil
import subprocess
import sys

# A group that ran prints much before the scenario it skipped: more than ctest keeps of a
# passed test's output by default.
PROJECT = r"""
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME group_root COMMAND sh -c "echo 'SKIPPED: the sandbox needs root; running as uid 1000'; exit 77")
add_test(NAME group_ran COMMAND sh -c "for i in $(seq 1 200); do echo \"PASS scenario_$i (0.1 s)\"; done; printf 'SKIP wayland_window (0.0 s)\n    weston is not installed\n    (see the list)\nPASS last (0.2 s)\n'")
add_test(NAME unit_ok COMMAND true)
add_test(NAME unit_bad COMMAND false)
set_tests_properties(group_root group_ran PROPERTIES SKIP_RETURN_CODE 77)
"""

CASES = [  # ctest options, exit status is zero, lines expected, lines not expected
    ([], False,
     ["These tests were skipped:",
      "  group_root: the sandbox needs root; running as uid 1000",
      "These scenarios were skipped in groups that ran:",
      "  group_ran wayland_window: weston is not installed (see the list)"],
     []),
    (["-R", "unit_ok"], True, [], ["These tests were skipped:", "These scenarios were skipped"]),
]
CLOSING = {0: "ctest: 2 passed, 1 failed, 1 skipped", 1: "ctest: 1 passed, 0 failed, 0 skipped"}


def main():
    run_sh, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(PROJECT)
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", work, "-B", build], check=True, stdout=subprocess.DEVNULL)
    faults = []
    for index, (options, succeeds, expected, unexpected) in enumerate(CASES):
        res = subprocess.run([run_sh, build] + options, capture_output=True, text=True,
                             timeout=120)
        lines = res.stdout.splitlines()
        where = "case %d (%s)" % (index, " ".join(options) or "all")
        if (res.returncode == 0) != succeeds:
            faults.append("%s: exit status %d" % (where, res.returncode))
        for line in expected:
            if line not in lines:
                faults.append("%s: no line %r" % (where, line))
        for line in unexpected:
            if any(text.startswith(line) for text in lines):
                faults.append("%s: unexpected line %r" % (where, line))
        if not lines or lines[-1] != CLOSING[index]:
            faults.append("%s: last line %r, not %r" % (where, lines[-1:], CLOSING[index]))
        if faults:
            print(res.stdout + res.stderr)
    for text in faults:
        print("FAIL: " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
