#!/bin/sh
# Session benchmarks in the end-to-end sandbox (root: private network and mount namespaces).
#   bench/session/run.sh [BUILD_DIR] [WORKLOAD_SECONDS=30] [CALL_SECONDS=10] [SOAK_CALLS=1000000]
#                        [SOAK_CYCLES=10000]
# WORKLOAD_ROUNDS=N: the workload's rounds (1), every program once per round, rotating.
# Chromium and certutil come from bench/startup/run.sh's install step when missing.
# RENDERING=gpu|cpu|both|auto: the rendering path of the client and the bare program (both:
# each in each path, side by side in the same rounds; auto, the default: the client's own
# choice on this machine).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
seconds=${2:-30} calls=${3:-10} soak_calls=${4:-1000000} soak_cycles=${5:-10000}
[ "$(id -u)" = 0 ] || { echo "needs root (unshare, mount, ip)"; exit 1; }
SKIP_RUN=1 "$here/../startup/run.sh" "$build"
mkdir -p "$build/bench/results"
ns() { unshare -n -m --propagation private /usr/bin/python3 "$here/bench.py" "$@"; }
ns workload "$build" "$seconds" "$build/bench/results/workload.json"
echo
ns calls "$build" "$calls" "$build/bench/results/calls.json"
echo
ns soak "$build" "$soak_calls" "$soak_cycles" "$build/bench/results/soak.json"
