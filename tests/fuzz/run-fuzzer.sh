#!/usr/bin/env bash
# Runs one fuzzer as the test command does: every input of the committed corpus once, then a
# short fuzzing run that is the same on every run of the same code (fixed seed, fixed number
# of inputs, a fresh working corpus). A finding is kept under ARTIFACTS with the command that
# reproduces it.
#
#   run-fuzzer.sh FUZZER CORPUS RUNS ARTIFACTS
set -euo pipefail
fuzzer=$1 corpus=$2 runs=$3 artifacts=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts" "$work/corpus" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

# Each input at most 10 s and 2 GB, so that a slow or greedy input ends as a finding with its
# reproducer rather than as a bare ctest timeout.
limits=(-timeout=10 -rss_limit_mb=2048 "-artifact_prefix=$artifacts/")

reproduce() {
    echo "fuzzer failed; the input is in $artifacts; reproduce with: $fuzzer $artifacts/<file>" >&2
    exit 1
}

echo "== replaying the committed corpus ($(find "$corpus" -type f | wc -l) inputs)"
find "$corpus" -type f -print0 | xargs -0 "$fuzzer" "${limits[@]}" 2>"$work/replay.log" ||
    { cat "$work/replay.log" >&2; reproduce; }

echo "== fuzzing: $runs inputs, seed 1"
"$fuzzer" "${limits[@]}" -seed=1 -runs="$runs" -print_final_stats=1 "$work/corpus" "$corpus" ||
    reproduce
