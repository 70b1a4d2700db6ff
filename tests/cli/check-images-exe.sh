#!/usr/bin/env bash
# assemble and check as shipped in the Windows zip, run under Wine (inside run-in-wine.sh's
# prefix) on image files: the volume byte for byte to a file and to standard output, with a
# member rebuilt; parity's verdict; an EWF member refused with a clear message.
#   check-images-exe.sh tarnovex-cli.exe
set -uo pipefail
exe=$(realpath "$1")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Four members of a left-symmetric array, blocks of 16 sectors from sector 64, striped here
# from the published table; each member's own bytes before the start.
python3 - <<'PY'
import random
random.seed(17)
n, block, start, stripes = 4, 16, 64, 40
bb = block * 512
volume = bytes(random.getrandbits(8) if (i // bb) % 3 else 0 for i in range(stripes * (n - 1) * bb))
members = [bytearray(random.getrandbits(8) for _ in range(start * 512)) + bytearray(stripes * bb) for _ in range(n)]
for k in range(stripes):
    p = n - 1 - k % n
    parity = 0
    for j in range(n - 1):
        data = volume[(k * (n - 1) + j) * bb:(k * (n - 1) + j + 1) * bb]
        d = (p + 1 + j) % n
        members[d][start * 512 + k * bb:start * 512 + (k + 1) * bb] = data
        parity ^= int.from_bytes(data, 'little')
    members[p][start * 512 + k * bb:start * 512 + (k + 1) * bb] = parity.to_bytes(bb, 'little')
for d in range(n):
    open(f"m{d}.img", "wb").write(members[d])
open("volume.expected", "wb").write(volume)
open("m1.E01", "wb").write(b"EVF\x09\x0d\x0a\xff\x00" + bytes(100))
PY

layout=(--layout ls --block 16 --start 64)
wine "$exe" assemble "${layout[@]}" m0.img missing m2.img m3.img -o volume.img >out.txt 2>err.txt
code=$?
[ "$code" = 0 ] || fail "assemble -o: exit $code ($(tr -d '\r' <err.txt))"
cmp -s volume.img volume.expected || fail "assemble -o: the volume differs from the one striped"
[ ! -e volume.img.part ] || fail "assemble -o: volume.img.part left behind"

wine "$exe" assemble "${layout[@]}" m0.img m1.img m2.img missing -o - >stdout.img 2>err.txt
code=$?
[ "$code" = 0 ] || fail "assemble -o -: exit $code ($(tr -d '\r' <err.txt))"
cmp -s stdout.img volume.expected || fail "assemble -o -: standard output differs from the volume"

wine "$exe" check --block 16 m0.img m1.img m2.img m3.img --json >check.json 2>err.txt
code=$?
[ "$code" = 0 ] || fail "check: exit $code ($(tr -d '\r' <err.txt))"
grep -q '"start": 64' check.json || fail "check did not find the start: $(cat check.json)"
grep -q '"disagree": 0' check.json || fail "check: $(cat check.json)"

wine "$exe" assemble "${layout[@]}" m0.img m1.E01 m2.img m3.img -o ewf.img >out.txt 2>err.txt
code=$?
[ "$code" = 1 ] || fail "an EWF member: exit $code, expected 1"
grep -q "EWF image" err.txt || fail "an EWF member: stderr [$(tr -d '\r' <err.txt)]"
[ ! -e ewf.img ] && [ ! -e ewf.img.part ] || fail "an EWF member: an output was left behind"

[ "$failures" -eq 0 ] || exit 1
echo "tarnovex-cli.exe: assemble and check passed"
