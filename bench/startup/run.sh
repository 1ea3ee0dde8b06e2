#!/bin/sh
# Start-up benchmarks in the end-to-end sandbox (root: private network and mount namespaces).
#   bench/startup/run.sh [BUILD_DIR] [COLD_RUNS] [SECOND_RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cold=${2:-10} second=${3:-30}
[ "$(id -u)" = 0 ] || { echo "needs root (unshare, mount, ip)"; exit 1; }
cmake --build "$build" --target corvala_desktop corvala_gtk bench_startup_bare >/dev/null
unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" cold \
    "$build/bin/corvala_desktop" "$build/bin/bench_startup_bare" "$cold"
echo
unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" second \
    "$build/bin/corvala_desktop" "$second"
