#!/usr/bin/env bash
# assemble at the levels other than RAID 5 against cat of the same bytes, members in the page
# cache, into /dev/null (the program's own cost) and into a file flushed to the disk (as
# assemble flushes its output before renaming it). The machine is shared: each pair runs one
# after the other, three times, and the median counts.
#   - RAID 6 of 6 members with two missing (rebuilt from P and Q) against cat of the 4 present
#     members (the same bytes read and written): at least 0.5;
#   - RAID 0 of 4 members against cat of the 4: at least 0.9;
#   - RAID 10 n2 on 4 members (a copy missing) against cat of the members read: at least 0.9.
# The members are written by the test-only striper from SIZE MiB of random bytes per member.
#   bench/levels_bench.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=${1:-build/release}
size=${2:-256}
cli=$build/app/tarnovex-cli
here=$(cd "$(dirname "$0")" && pwd)
striper=$here/../tests/images/striper.py
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnovex-levels-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() { # command...: prints the seconds it took (its notes on stderr left out)
    local begin end
    begin=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
median() { # the median of the numbers given
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { # yardstick ours
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
rate() { # bytes seconds: GB/s
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b / 1e9 }'
}
source_of() { # MiB: a file of random bytes (a fixed seed)
    python3 -c 'import random, sys
r = random.Random(7)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(r.randbytes(1 << 20))' "$work/source" "$1"
}

# compare NAME TARGET READ_FILES ASSEMBLE_ARGS...: assemble against cat of READ_FILES (a
# space-separated list), into /dev/null and into a file.
compare() {
    local name=$1 target=$2 files=$3
    shift 3
    local -a read_files
    read -r -a read_files <<<"$files"
    local bytes
    bytes=$(stat -c %s "${read_files[@]}" | awk '{ s += $1 } END { print s }')
    cat "${read_files[@]}" >/dev/null # into the page cache
    local cats=() ours=() filecats=() fileours=()
    for _ in 1 2 3; do
        cats+=("$(seconds sh -c 'cat "$@" >/dev/null' cat "${read_files[@]}")")
        ours+=("$(seconds "$cli" assemble "$@" -o /dev/null)")
        rm -f "$work/cat.out" "$work/volume.img"
        sync
        filecats+=("$(seconds sh -c 'out=$1; shift; cat "$@" >"$out" && sync "$out"' cat "$work/cat.out" \
            "${read_files[@]}")")
        rm -f "$work/cat.out"
        sync
        fileours+=("$(seconds "$cli" assemble "$@" -o "$work/volume.img")")
        rm -f "$work/volume.img"
    done
    local cat_s ours_s
    cat_s=$(median "${cats[@]}")
    ours_s=$(median "${ours[@]}")
    echo "$name into /dev/null: cat $(rate "$bytes" "$cat_s") GB/s, assemble $(rate "$bytes" "$ours_s") GB/s:" \
        "ratio $(ratio "$cat_s" "$ours_s") (at least $target)"
    cat_s=$(median "${filecats[@]}")
    ours_s=$(median "${fileours[@]}")
    echo "$name into a file: cat and sync $(rate "$bytes" "$cat_s") GB/s, assemble $(rate "$bytes" "$ours_s") GB/s:" \
        "ratio $(ratio "$cat_s" "$ours_s") (at least $target)"
}

echo "== RAID 6: 6 x $size MiB, disks 1 and 4 missing"
source_of $((4 * size))
python3 "$striper" --level 6 --layout left-symmetric --block 128 "$work/source" "$work"/r6-{0..5}.img >/dev/null
compare "RAID 6, two rebuilt" 0.5 "$work/r6-0.img $work/r6-2.img $work/r6-3.img $work/r6-5.img" \
    --level 6 --layout left-symmetric --block 128 \
    "$work/r6-0.img" missing "$work/r6-2.img" "$work/r6-3.img" missing "$work/r6-5.img"
rm -f "$work"/r6-*.img

echo "== RAID 0: 4 x $size MiB"
python3 "$striper" --level 0 --block 128 "$work/source" "$work"/r0-{0..3}.img >/dev/null
compare "RAID 0" 0.9 "$work/r0-0.img $work/r0-1.img $work/r0-2.img $work/r0-3.img" \
    --level 0 --block 128 "$work"/r0-{0..3}.img
rm -f "$work"/r0-*.img

echo "== RAID 10 n2: 4 x $((2 * size)) MiB, disk 1 missing"
python3 "$striper" --level 10 --layout n2 --block 128 "$work/source" "$work"/r10-{0..3}.img >/dev/null
# The volume's blocks come from disks 0 (and its copy's disk 1 missing: 0 holds them), 2 and 3
# (the first copy of the second pair): as many bytes as the volume, from disks 0 and 2.
compare "RAID 10 n2, a copy missing" 0.9 "$work/r10-0.img $work/r10-2.img" \
    --level 10 --layout n2 --block 128 "$work/r10-0.img" missing "$work/r10-2.img" "$work/r10-3.img"
