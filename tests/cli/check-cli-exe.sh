#!/usr/bin/env bash
# The command line as shipped in the Windows zip, run under Wine (inside run-in-wine.sh's
# prefix): answers on stdout, the window's errors on stderr, the exit statuses, and sightings
# read from standard input.
#   check-cli-exe.sh tarnovex-cli.exe
set -uo pipefail
exe=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect CODE STDOUT STDERR -- ARGUMENTS...   (stdin from $input, carriage returns dropped)
input=
expect() {
    local code=$1 out=$2 err=$3
    shift 4
    local got_out got_err got_code
    printf '%s' "$input" >"$work/in"
    wine "$exe" "$@" <"$work/in" >"$work/out" 2>"$work/err"
    got_code=$?
    got_out=$(tr -d '\r' <"$work/out")
    got_err=$(tr -d '\r' <"$work/err")
    [ "$got_code" = "$code" ] || fail "$*: exit $got_code, expected $code (stderr: $got_err)"
    [ "$got_out" = "$out" ] || fail "$*: stdout [$got_out], expected [$out]"
    [ "$got_err" = "$err" ] || fail "$*: stderr [$got_err], expected [$err]"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect 0 3 "" -- position 128 4 1000
expect 0 0 "" -- position 128 4 1000 0 --hp
expect 0 1 "" -- position 128 4 1099511628416 --wide
expect 1 "" "Division by zero." -- position 0 4 1000
expect 1 "" "'x' is not a valid integer value." -- position x 4 1000
expect 2 "" "tarnovex-cli: unknown command 'frob'
Try 'tarnovex-cli --help'." -- frob
input=$'A=389\r\nB=300\nC=130\nD=7\n'
expect 0 '{"command": "solve", "disks": 4, "start": 0, "block": 128, "verdict": "unique", "layouts": [{"layout": "ordinary", "blocks_per_unit": 1, "fits": [128], "unique": true, "orders": [{"blocks": [128], "explanation": {"block": 128, "members": [{"member": "A", "sectors": [389], "row": 3, "left_disk": 0, "right_disk": 3, "inferred": false}, {"member": "B", "sectors": [300], "row": 2, "left_disk": 1, "right_disk": 2, "inferred": false}, {"member": "C", "sectors": [130], "row": 1, "left_disk": 2, "right_disk": 1, "inferred": false}, {"member": "D", "sectors": [7], "row": 0, "left_disk": 3, "right_disk": 0, "inferred": false}], "contradictions": []}}], "decided_by": null, "nearest": null}, {"layout": "hp", "blocks_per_unit": 16, "fits": [], "unique": false, "orders": [], "decided_by": null, "nearest": {"block": 128, "members": [{"member": "A", "sectors": [389], "row": 0, "left_disk": 3, "right_disk": 0, "inferred": false}, {"member": "B", "sectors": [300], "row": 0, "left_disk": 3, "right_disk": 0, "inferred": false}, {"member": "C", "sectors": [130], "row": 0, "left_disk": 3, "right_disk": 0, "inferred": false}, {"member": "D", "sectors": [7], "row": 0, "left_disk": 3, "right_disk": 0, "inferred": false}], "contradictions": [{"kind": "members_share_a_row", "sightings": [{"member": "A", "sector": 389, "row": 0}, {"member": "B", "sector": 300, "row": 0}, {"member": "C", "sector": 130, "row": 0}, {"member": "D", "sector": 7, "row": 0}]}]}}], "same_rows": [], "candidates": [{"block": 128, "disks": 4, "rotation": "left", "data": null, "delay": 1, "start": 0, "members": ["A", "B", "C", "D"]}, {"block": 128, "disks": 4, "rotation": "right", "data": null, "delay": 1, "start": 0, "members": ["D", "C", "B", "A"]}]}' "" -- solve --block 128 --json

# Labels outside the ANSI code page arrive whole: the arguments are read as UTF-16.
input=
expect 0 '{"command": "solve", "disks": 2, "start": 0, "block": 1, "verdict": "unique", "layouts": [{"layout": "ordinary", "blocks_per_unit": 1, "fits": [1], "unique": true, "orders": [{"blocks": [1], "explanation": {"block": 1, "members": [{"member": "盘甲", "sectors": [0], "row": 0, "left_disk": 1, "right_disk": 0, "inferred": false}, {"member": "диск-Б", "sectors": [1], "row": 1, "left_disk": 0, "right_disk": 1, "inferred": false}], "contradictions": []}}], "decided_by": null, "nearest": null}, {"layout": "hp", "blocks_per_unit": 16, "fits": [], "unique": false, "orders": [], "decided_by": null, "nearest": {"block": 1, "members": [{"member": "盘甲", "sectors": [0], "row": 0, "left_disk": 1, "right_disk": 0, "inferred": false}, {"member": "диск-Б", "sectors": [1], "row": 0, "left_disk": 1, "right_disk": 0, "inferred": false}], "contradictions": [{"kind": "members_share_a_row", "sightings": [{"member": "盘甲", "sector": 0, "row": 0}, {"member": "диск-Б", "sector": 1, "row": 0}]}]}}], "same_rows": [], "candidates": [{"block": 1, "disks": 2, "rotation": "left", "data": null, "delay": 1, "start": 0, "members": ["диск-Б", "盘甲"]}, {"block": 1, "disks": 2, "rotation": "right", "data": null, "delay": 1, "start": 0, "members": ["盘甲", "диск-Б"]}]}' "" -- solve 盘甲=0 диск-Б=1 --block 1 --json

# An answer that cannot be written is an error, not a success.
wine "$exe" position 128 4 1000 >/dev/full 2>"$work/err"
code=$?
[ "$code" = 1 ] || fail "position >/dev/full: exit $code, expected 1"
grep -q "could not write the output" "$work/err" || fail "position >/dev/full: stderr [$(cat "$work/err")]"

[ "$failures" -eq 0 ] || exit 1
echo "tarnovex-cli.exe: every check passed"
