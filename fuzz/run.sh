#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/ and from what earlier runs added to it.
#   fuzz/run.sh [SECONDS [TARGET ...]]    default: 20 seconds for every target
# Environment: BUILD_DIR (default build-fuzz).
# A crash, leak, hang or broken property stops that target: its input is kept in
# $BUILD_DIR/fuzz/artifacts/ (replay it with $BUILD_DIR/fuzz/fuzz_<target> <file>) and the script
# exits with status 1 after the remaining targets have run. Each target's log is in
# $BUILD_DIR/fuzz/logs/; the corpus a run grows stays in $BUILD_DIR/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(command_channel channel_line number_text header_search packet_reader
             stream_validator cmd_line recording api_routes signal_line)
fi
build_dir=${BUILD_DIR:-build-fuzz}

scripts/setup-deps.sh
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DDAQEMU_FUZZ=ON -DDAQEMU_TESTS=OFF \
        -DDAQEMU_BENCH=OFF
fi
cmake --build "$build_dir" --target fuzzers --parallel "$(nproc)"

out="$build_dir/fuzz"
mkdir -p "$out/artifacts" "$out/logs"
failed=()
total=0
for target in "${targets[@]}"; do
    corpus="$out/corpus/$target"
    log="$out/logs/$target.log"
    mkdir -p "$corpus"
    status=0
    # LSan's report of an input that leaks is a failure like any other; a hang is one input
    # that runs longer than 10 s.
    "$out/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
        "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total=$((total + ${runs:-0}))
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "fuzz $target: FAILED (status $status) after ${runs:-?} runs; the end of $log:"
        tail -40 "$log"
    else
        echo "fuzz $target: ${runs:-?} runs in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs"
    fi
done
echo "fuzz: $total runs of ${#targets[@]} targets"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
