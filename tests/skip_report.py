#!/usr/bin/python3
"""Says at the end of a test run what did not run, and why.

  skip_report.py JUNIT_XML

JUNIT_XML is ctest's --output-junit file. Prints every test that ctest skipped (exit 77: an
end-to-end group whose sandbox cannot be made here, say) with the reason it printed, and
every scenario that a group which ran skipped, with its reason; then the run's counts as one
closing line. Exit status 0, or 1 when the file cannot be read.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# main.py's line for a skipped scenario and the indented detail lines after it.
SCENARIO_SKIP = re.compile(r"^SKIP (\S+) \([0-9.]+ s\)\n((?:    .*\n?)*)", re.M)


def reason_of_skipped_test(case):
    output = case.findtext("system-out") or ""
    said = [line[len("SKIPPED:"):].strip() for line in output.splitlines()
            if line.startswith("SKIPPED:")]
    if said:
        return "; ".join(said)
    marker = case.find("skipped")
    return (marker.get("message") if marker is not None else "") or "no reason printed"


def report(path):
    try:
        suite = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as e:
        print("skip_report: cannot read %s: %s" % (path, e), file=sys.stderr)
        return 1
    cases = suite.findall("testcase")
    skipped = [c for c in cases if c.get("status") == "notrun" and c.find("skipped") is not None]
    scenarios = []
    for case in cases:
        if case.get("status") == "run":
            for m in SCENARIO_SKIP.finditer(case.findtext("system-out") or ""):
                detail = " ".join(line.strip() for line in m.group(2).splitlines()) or "no reason"
                scenarios.append((case.get("name"), m.group(1), detail))
    if skipped:
        print("\nThese tests were skipped:")
        for case in skipped:
            print("  %s: %s" % (case.get("name"), reason_of_skipped_test(case)))
    if scenarios:
        print("\nThese scenarios were skipped in groups that ran:")
        for test, scenario, detail in scenarios:
            print("  %s %s: %s" % (test, scenario, detail))
    failed = sum(c.get("status") == "fail" for c in cases)
    passed = sum(c.get("status") == "run" for c in cases)
    if skipped or scenarios:
        print()
    print("ctest: %d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    return 0


if __name__ == "__main__":
    sys.exit(report(sys.argv[1]))
