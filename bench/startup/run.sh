#!/bin/sh
# Start-up benchmarks in the end-to-end sandbox (root: private network and mount namespaces).
#   bench/startup/run.sh [BUILD_DIR] [COLD_ROUNDS=7] [SECOND_ROUNDS=30] [SANDBOX_ROUNDS=10]
# Chromium (the peer) and certutil are installed here when missing, not by `make deps`:
# only the benchmarks need them.
# RENDERING=gpu|cpu|both|auto: the rendering path of the client and the bare program (both:
# each in each path, side by side in the same rounds; auto, the default: the client's own
# choice on this machine).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cold=${2:-7} second=${3:-30} sandbox=${4:-10}
[ "$(id -u)" = 0 ] || { echo "needs root (unshare, mount, ip)"; exit 1; }
missing=
for p in chromium libnss3-tools; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
cmake --build "$build" --target corvala_desktop corvala_gtk bench_startup_bare \
    bench_startup_handover >/dev/null
# SKIP_RUN=1: install and build only (the session benchmarks start this way).
[ "${SKIP_RUN:-}" = 1 ] && exit 0
mkdir -p "$build/bench/results"
unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" cold "$build" "$cold" \
    "$build/bench/results/cold.json"
echo
unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" second "$build" \
    "$second" "$build/bench/results/second.json"
echo
unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" sandbox "$build" \
    "$sandbox" "$build/bench/results/sandbox.json"
