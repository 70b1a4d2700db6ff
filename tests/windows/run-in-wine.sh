#!/usr/bin/env bash
# Runs one Windows console program under Wine, in a prefix made for this run alone and
# removed after it, and exits with the program's own exit code (wine passes it on).
#   run-in-wine.sh PROGRAM.exe [ARGUMENTS...]
# A script instead of a program (SCRIPT.sh [ARGUMENTS...]) runs with bash in that prefix, for
# several runs of programs that share one boot.
# No display is used: console programs need none, and a test must not touch the user's.
set -uo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi
program=$1
shift
scale=${TARNOVEX_TIMEOUT_SCALE:-1}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnovex-wine-XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no menu entries written into a home folder.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

cleanup() {
    # Ends every process of this prefix and its server, then waits for the server to be gone
    # so that it writes nothing into the folder after it is removed.
    wineserver -k >/dev/null 2>&1
    timeout $((30 * scale)) wineserver -w >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Making a fresh prefix now and then fails at once ("could not load kernel32.dll", seen once
# in many runs here): the half-made prefix is removed and made again, once. A second failure,
# or a boot that does not finish in time, fails the run with what wineboot said.
booted=false
for attempt in 1 2; do
    timeout $((120 * scale)) wine wineboot -i >"$work/boot.log" 2>&1
    status=$?
    if [ $status -eq 0 ]; then
        booted=true
        break
    fi
    echo "run-in-wine: wineboot -i, attempt $attempt, failed with status $status" \
        "($([ $status -eq 124 ] && echo "not finished within $((120 * scale)) s" || echo "exited")):" >&2
    cat "$work/boot.log" >&2
    wineserver -k >/dev/null 2>&1
    timeout $((30 * scale)) wineserver -w >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
    [ $status -eq 124 ] && break
done
if ! $booted; then
    exit 1
fi
if [[ "$program" == *.sh ]]; then
    bash "$program" "$@"
else
    wine "$program" "$@"
fi
code=$?
echo "run-in-wine: $(basename "$program") exited with $code"
exit $code
