#!/bin/sh
# `make test`'s test run: ctest in BUILD_DIR with the given options, then what was skipped
# and why (ctest itself only names skipped tests; their reasons are in its log).
#   run.sh BUILD_DIR [CTEST_OPTION...]
# Exit status: ctest's.
set -u
here=$(cd "$(dirname "$0")" && pwd)
cd "$1" || exit 1
shift
junit=Testing/junit.xml
rm -f "$junit"
# A passed group's output is kept whole, so that the scenarios it skipped can be read back.
ctest --output-junit "$junit" --test-output-size-passed 1048576 "$@"
status=$?
/usr/bin/python3 "$here/skip_report.py" "$junit"
exit $status
