#!/usr/bin/env bash
# tarnovex-cli.exe under Wine (inside run-in-wine.sh's prefix) on a small array of image files:
# a FAT filesystem made by mkfs.fat and mcopy, striped left-symmetric into four members by the
# test striper (random bytes before the striped area, a space in one name); assemble gives the
# filesystem back byte for byte, to a file and to standard output, with every member and with
# one missing; check finds the start and full agreement; an absent member is refused and leaves
# no volume behind.
#   run-in-wine.sh check-images-exe.sh tarnovex-cli.exe
set -uo pipefail
exe=$1
export PATH=$PATH:/usr/sbin:/sbin # mkfs.fat
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { winepath -w "$1" 2>/dev/null; }

# The filesystem: 4 MiB of FAT with texts and 1.5 MiB of random bytes, both of fixed seeds.
mkdir "$work/files"
python3 -B -c 'import random, sys; sys.path.insert(0, sys.argv[1]); import corpus
rng = random.Random(16)
for name, size in (("GPL-3", 35149), ("Apache-2.0", 11358)):
    open(sys.argv[2] + "/" + name, "wb").write(corpus.text(rng, size))' "$here" "$work/files" ||
    { echo "the texts could not be written" >&2; exit 1; }
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(17).randbytes(1536 * 1024 + 5))' \
    >"$work/files/random.bin"
mkfs.fat -C -i 1a2b3c4d --invariant -n WINE "$work/fs.img" 4096 >/dev/null || { echo "mkfs.fat failed" >&2; exit 1; }
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/fs.img" -m "$work/files/"* ::/ || { echo "mcopy failed" >&2; exit 1; }
source_size=$(stat -c %s "$work/fs.img")

members=("$work/WD-7QM.img" "$work/disk 2.img" "$work/ST-1AZ.dd" "$work/HGST-9PL")
python3 "$here/striper.py" "$work/fs.img" "${members[@]}" --layout ls --block 16 --start 2048 --seed 5 \
    >"$work/stripes" || { echo "striper failed" >&2; exit 1; }
stripes=$(cut -d' ' -f1 "$work/stripes")
volume_size=$((stripes * 3 * 16 * 512))
win_members=()
for m in "${members[@]}"; do win_members+=("$(win "$m")"); done
sums_before=$(sha256sum "${members[@]}")

# volume_is FILE WHAT: the source image, then zeros to the end of the last stripe.
volume_is() {
    local size
    size=$(stat -c %s "$1" 2>/dev/null || echo none)
    [ "$size" = "$volume_size" ] || { fail "$2: $size bytes, expected $volume_size"; return; }
    cmp -n "$source_size" "$work/fs.img" "$1" >/dev/null || fail "$2: differs from the filesystem image: $(cmp -n "$source_size" "$work/fs.img" "$1")"
    [ "$(tail -c +$((source_size + 1)) "$1" | tr -d '\0' | wc -c)" = 0 ] || fail "$2: the padding is not zero"
}

layout=(--layout left-symmetric --block 16 --start 2048)
out="$work/volume.img"
wine "$exe" assemble "${layout[@]}" "${win_members[@]}" -o "$(win "$out")" 2>"$work/err"
code=$?
[ "$code" = 0 ] || fail "assemble: exit $code: $(tr -d '\r' <"$work/err")"
volume_is "$out" "assemble -o FILE"
[ ! -e "$out.part" ] || fail "assemble left $out.part"
rm -f "$out"

for missing in 0 2; do
    args=("${win_members[@]}")
    args[missing]=missing
    wine "$exe" assemble "${layout[@]}" "${args[@]}" -o "$(win "$out")" 2>"$work/err"
    code=$?
    [ "$code" = 0 ] || fail "assemble, member $missing missing: exit $code: $(tr -d '\r' <"$work/err")"
    volume_is "$out" "assemble, member $missing missing"
    rm -f "$out"
done

# Standard output carries the volume's bytes untranslated (no CR before LF).
wine "$exe" assemble "${layout[@]}" "${win_members[@]}" -o - >"$work/stdout.img" 2>"$work/err"
code=$?
[ "$code" = 0 ] || fail "assemble -o -: exit $code: $(tr -d '\r' <"$work/err")"
volume_is "$work/stdout.img" "assemble -o -"

wine "$exe" check --block 16 "${win_members[@]}" --json >"$work/check.json" 2>"$work/err"
code=$?
[ "$code" = 0 ] || fail "check: exit $code: $(tr -d '\r' <"$work/err")"
python3 - "$work/check.json" "$stripes" 2>"$work/pyerr" <<'EOF' ||
import json, sys
try:
    answer = json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError as error:
    sys.exit(f"not JSON: {error}")
stripes = int(sys.argv[2])
assert answer["command"] == "check", answer
assert answer["start_found"] is True and answer["layout"]["start"] == 2048, answer
assert answer["stripes"] == stripes and answer["disagree"] == 0, answer
assert answer["agree"] > 0 and answer["agree"] + answer["zero"] == stripes, answer
EOF
    fail "check --json: $(tail -1 "$work/pyerr") [$(cat "$work/check.json")]"

# An absent member: a message that names it, exit 1, no volume.
args=("${win_members[@]}")
args[1]=$(win "$work/WD-GONE.img")
wine "$exe" assemble "${layout[@]}" "${args[@]}" -o "$(win "$out")" >"$work/stdout" 2>"$work/err"
code=$?
[ "$code" = 1 ] || fail "absent member: exit $code, expected 1"
grep -q "WD-GONE.img" "$work/err" || fail "absent member: the message does not name it: $(tr -d '\r' <"$work/err")"
[ ! -e "$out" ] && [ ! -e "$out.part" ] || fail "absent member: a volume was left behind"

[ "$(sha256sum "${members[@]}")" = "$sums_before" ] || fail "the members changed"

[ "$failures" -eq 0 ] || exit 1
echo "tarnovex-cli.exe: the array of $stripes stripes assembled byte for byte"
