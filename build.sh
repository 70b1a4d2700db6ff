#!/usr/bin/env bash
# Tarnovex's one entry point: installs what is missing, builds with CMake presets and Ninja,
# and runs, tests, benchmarks or packages the program.
#
#   ./build.sh run          build and start the program on this display
#   ./build.sh test         the whole suite: format check, plain build, sanitizer build, short fuzz runs,
#                           and the Windows build with its tests under Wine
#   ./build.sh bench        the benchmarks, in an optimised build, and the Windows start-up under Wine
#   ./build.sh screenshot   refresh docs/window.png from the offscreen platform
#   ./build.sh windows      cross-build Tarnovex.exe and tarnovex-cli.exe, pack build/windows/Tarnovex-<version>-win64.zip
#   ./build.sh screenshot-windows  refresh docs/window-windows.png from the Windows program under Wine
#   ./build.sh package      build the .deb and check it with lintian
#   ./build.sh package-check  install the .deb on a clean Debian 12 and start it there
#   ./build.sh clean-system-test  run './build.sh test' on a clean Debian 12
#   ./build.sh soak         10,000 commands through the window, memory measured
#   ./build.sh fuzz [SECS]  run every fuzzer for longer (default 600 s each), grow the corpus
#   ./build.sh stress [N]   the window and end-to-end tests N times under load (default 20)
#   ./build.sh format       rewrite the sources in the house style
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

deps() { bash scripts/install-deps.sh; }

build() { # preset
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

sources() {
    find app calc cli engine rtl ui vcl tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort
}

format_check() {
    echo "== format check"
    sources | xargs clang-format --dry-run --Werror
}

suite() { # preset
    echo "== $1 build"
    build "$1"
    echo "== $1 tests"
    ctest --preset "$1" -j "$jobs"
}

case "${1:-}" in
run)
    deps
    build default
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "Tarnovex needs a graphical display: run this from a desktop session, or set DISPLAY (for example start 'Xvfb :1 &' and use DISPLAY=:1)." >&2
        exit 1
    fi
    exec build/default/app/Tarnovex
    ;;
test)
    deps
    format_check
    suite default
    suite sanitize
    suite windows
    ;;
windows)
    deps
    build windows
    cmake --build --preset windows --target windows_zip
    ls build/windows/Tarnovex-*-win64.zip
    ;;
screenshot-windows)
    deps
    build windows
    cmake --build --preset windows --target screenshot_windows
    ;;
bench)
    deps
    build release
    # The benchmarks end what they start (the start-up harnesses run Xvfb, the probes and
    # Wine in process groups and sessions of their own); what this script makes, it removes.
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR=$(mktemp -d)
        export XDG_RUNTIME_DIR
        trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
    fi
    # No session bus: nothing may start one that outlives the run.
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    # Each benchmark runs even when one before it failed; the exit code says whether all passed.
    failed=()
    measure() { # name command...
        local name=$1
        shift
        "$@" || failed+=("$name")
        echo
    }
    click_bench() {
        build/release/bench/click_bench 2000 2>&1 | grep -v propagateSizeHints
    }
    windows_startup() {
        build windows && cmake --build --preset windows --target windows_startup_bench
    }
    measure calc_bench build/release/bench/calc_bench "${@:2}"
    measure solve_bench build/release/bench/solve_bench
    measure startup_bench build/release/bench/startup_bench build/release/bench/tarnovex_probe \
        build/release/bench/empty_window_probe 30
    measure click_bench click_bench
    measure images_bench bash bench/images_bench.sh build/release
    measure levels_bench bash bench/levels_bench.sh build/release
    measure raid6_bench build/release/bench/raid6_bench
    measure detect_bench bash bench/detect_bench.sh build/release/app/tarnovex-cli
    measure windows_startup_bench windows_startup
    if [ ${#failed[@]} -gt 0 ]; then
        echo "bench: failed: ${failed[*]}" >&2
        exit 1
    fi
    ;;
screenshot)
    deps
    build default
    XDG_RUNTIME_DIR=$(mktemp -d) cmake --build --preset default --target screenshot
    ;;
soak)
    deps
    build default
    TARNOVEX_SOAK_COMMANDS=10000 ctest --preset default -R 'Robustness.Soak' --verbose | grep -E 'soak:|tests passed|Failed'
    ;;
fuzz)
    # A long campaign: each fuzzer starts from the committed corpus, and what it finds that
    # reaches new code is merged into that corpus, ready to commit.
    deps
    build sanitize
    seconds=${2:-600}
    work=
    trap 'rm -rf "$work"' EXIT # also when a fuzzer fails or finds something
    for fuzzer in build/sanitize/tests/fuzz/*_fuzz; do
        name=$(basename "$fuzzer" _fuzz)
        work=$(mktemp -d)
        mkdir -m 700 "$work/runtime"
        mkdir -p "build/sanitize/tests/fuzz/$name-findings"
        echo "== $name: $seconds s"
        LSAN_OPTIONS=suppressions=tests/fuzz/lsan.supp XDG_RUNTIME_DIR=$work/runtime \
            "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="build/sanitize/tests/fuzz/$name-findings/" -print_final_stats=1 \
            "$work" "tests/fuzz/corpus/$name" 2>&1 | grep -v '^#[0-9].*\(NEW\|REDUCE\|pulse\)'
        LSAN_OPTIONS=suppressions=tests/fuzz/lsan.supp XDG_RUNTIME_DIR=$work/runtime \
            "$fuzzer" -merge=1 "tests/fuzz/corpus/$name" "$work" 2>&1 | tail -1
        rm -rf "$work"
    done
    ;;
package)
    bash scripts/package.sh "${@:2}"
    ;;
package-check)
    bash scripts/package-check.sh "${@:2}"
    ;;
clean-system-test)
    bash scripts/clean-system-test.sh "${@:2}"
    ;;
stress)
    # The window and end-to-end tests of the sanitizer build, N times over, while a bounded
    # background load keeps every core busy: a test that fails one run in fifty shows here.
    deps
    build sanitize
    runs=${2:-20}
    logs=build/sanitize/stress
    rm -rf "$logs" && mkdir -p "$logs"
    load=()
    for _ in $(seq "$jobs"); do
        timeout 3h sh -c 'while :; do :; done' &
        load+=($!)
    done
    trap 'kill "${load[@]}" 2>/dev/null || true' EXIT
    failed_runs=0
    for run in $(seq "$runs"); do
        if ctest --preset sanitize -L 'gui|e2e' -j "$jobs" --output-on-failure >"$logs/run-$run.log" 2>&1; then
            echo "run $run: passed"
        else
            failed_runs=$((failed_runs + 1))
            echo "run $run: FAILED: $(grep -E '^\s+[0-9]+ - ' "$logs/run-$run.log" | sed 's/^ *//' | tr '\n' ' ')"
        fi
    done
    kill "${load[@]}" 2>/dev/null || true
    echo "runs: $runs, failed runs: $failed_runs (logs in $logs)"
    grep -h -E 'Test +#[0-9]+: .* sec$' "$logs"/run-*.log |
        sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn |
        awk 'NR == 1 { printf "slowest test: %s, %.2f s\n", $2, $1 }'
    [ "$failed_runs" -eq 0 ]
    ;;
format)
    sources | xargs clang-format -i
    ;;
*)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
