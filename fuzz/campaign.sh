#!/bin/bash
# A fuzzing campaign: builds the libFuzzer targets in their own build folder (clang, ASan,
# UBSan) and runs each over a working copy of its seed corpus, several targets at once.
#   fuzz/campaign.sh [TARGET...]        (make fuzz; every target when none is named)
# Knobs (environment): FUZZ_BUILD (build-fuzz), FUZZ_RUNS (executions per target, 10000000),
# FUZZ_TIME (seconds per target, 0 = until FUZZ_RUNS), FUZZ_PARALLEL (targets at once, 4),
# FUZZ_TIMEOUT (seconds one input may take before it counts as a hang, 60: libFuzzer ends a
# target at its first hang, and on a busy machine 10 s cut campaigns short on inputs that
# take milliseconds alone).
# Each target's log, working corpus and crash files land in FUZZ_BUILD/{logs,corpus,crashes};
# the summary at the end gives executions, coverage (cov, ft) and crash files per target.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
runs=${FUZZ_RUNS:-10000000}
time=${FUZZ_TIME:-0}
parallel=${FUZZ_PARALLEL:-4}
timeout=${FUZZ_TIMEOUT:-60}
targets=${*:-$(sed -n 's/^corvala_fuzz_target(\([a-z_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt")}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVALA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets
mkdir -p "$build/logs" "$build/corpus" "$build/crashes"

run_target() {
    t=$1
    mkdir -p "$build/corpus/$t" "$build/crashes/$t"
    dict=""
    [ -f "$root/fuzz/$t/$t.dict" ] && dict="-dict=$root/fuzz/$t/$t.dict"
    # shellcheck disable=SC2086
    "$build/fuzz/${t}_fuzz" -runs="$runs" -max_total_time="$time" -timeout="$timeout" \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" $dict \
        "$build/corpus/$t" "$root/fuzz/$t/corpus" >"$build/logs/$t.log" 2>&1 || true
}

running=0
for t in $targets; do
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n 2>/dev/null || wait
        running=$((running - 1))
    fi
done
wait

printf '%-16s %12s %8s %8s %8s %s\n' target executions cov ft crashes "sanitizer reports"
for t in $targets; do
    log="$build/logs/$t.log"
    done_line=$(grep -a 'DONE\|#[0-9]* *\(pulse\|NEW\|REDUCE\)' "$log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$done_line" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
    crashes=$(find "$build/crashes/$t" -type f | wc -l)
    reports=$(grep -ac 'ERROR: AddressSanitizer\|runtime error:\|ERROR: libFuzzer' "$log" || true)
    printf '%-16s %12s %8s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
        "$crashes" "$reports"
done
