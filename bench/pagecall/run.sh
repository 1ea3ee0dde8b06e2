#!/bin/sh
# The UI stall of large page calls, in the end-to-end sandbox (root: network and mount
# namespaces).   bench/pagecall/run.sh [BUILD_DIR] [RUNS=3]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root (unshare, mount, ip)"; exit 1; }
cmake --build "$build" --target corvala_desktop corvala_gtk >/dev/null
unshare -n -m --propagation private /usr/bin/python3 "$here/stall.py" \
    "$build/bin/corvala_desktop" "${2:-3}"
