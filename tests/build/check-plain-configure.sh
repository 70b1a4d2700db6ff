#!/usr/bin/env bash
# A plain configure, as a packager or a newcomer runs it, needs neither GoogleTest nor Google
# Benchmark, sets up the program alone and does not turn warnings into errors.
#   check-plain-configure.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# As if neither library were installed.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; fail "the plain configure failed"; }

targets=$(ninja -C "$build" -t targets all)
grep -q '^Tarnovex: ' <<<"$targets" || fail "no Tarnovex target"
for target in calc_bench vcl_test ui_test; do
    if grep -q "^$target: " <<<"$targets"; then
        fail "the plain configure sets up $target"
    fi
done
if grep -q -- '-Werror' "$build/compile_commands.json"; then
    fail "the plain configure turns warnings into errors"
fi
echo "ok: plain configure sets up Tarnovex only, without -Werror"
