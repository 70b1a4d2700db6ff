#!/usr/bin/env bash
# The built tarnovex-cli as a shell meets it: an answer that cannot be written (a full
# device, a closed stdout) is an error with a message, never a success.
#   check-cli-streams.sh tarnovex-cli
set -uo pipefail
cli=$1
failures=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

commands=(
    "position 128 4 1000"
    "solve A=389 B=300 C=130 D=7 --json"
    "map --block 8 --disks 4 --rotation left --data symmetric"
    "--help"
)
for command in "${commands[@]}"; do
    for target in full closed; do
        # shellcheck disable=SC2086 # the command's words split on purpose
        if [ "$target" = full ]; then
            "$cli" $command >/dev/full 2>"$err"
        else
            "$cli" $command >&- 2>"$err"
        fi
        code=$?
        if [ "$code" != 1 ] || ! grep -q "^tarnovex-cli: could not write the output" "$err"; then
            echo "FAIL: $command, stdout $target: exit $code, stderr [$(cat "$err")]" >&2
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] || exit 1
echo "every lost answer was reported"
