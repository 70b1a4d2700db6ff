#!/usr/bin/env bash
# Member images at speed, each against a yardstick measured in the same run (the machine is
# shared, so each pair alternates and the best of three counts):
#   - the parity verdict and the XOR loops against ISA-L (images_bench kernels);
#   - check over four members of SIZE MiB (default 1024) in the page cache against a plain
#     read of the same files;
#   - assemble -o against cat of the same number of bytes, into a file (flushed, as assemble
#     flushes its output before renaming it) and into /dev/null;
#   - the peak memory of check and assemble (under 64 MB whatever the members' size).
#   bench/images_bench.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=${1:-build/release}
size=${2:-1024}
cli=$build/app/tarnovex-cli
bench=$build/bench/images_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnovex-images-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() { # command...: prints the seconds it took
    local begin end
    begin=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.4f", b - a }' 
}
best() { # best of the numbers given
    printf '%s\n' "$@" | sort -g | head -1
}
ratio() { # yardstick ours
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
rate() { # bytes seconds: GB/s
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b / 1e9 }'
}

echo "== kernels"
"$bench" kernels 256

echo "== members: 4 x $size MiB"
"$bench" make "$work" "$size"
members=("$work"/member0.img "$work"/member1.img "$work"/member2.img "$work"/member3.img)
cat "${members[@]}" >/dev/null # into the page cache
bytes=$((4 * size * 1048576))

echo "== check against a plain read"
reads=() checks=()
for _ in 1 2 3; do
    reads+=("$("$bench" read "${members[@]}" 2>/dev/null)")
    checks+=("$(seconds "$cli" check --block 128 --start 0 "${members[@]}")")
done
read_s=$(best "${reads[@]}")
check_s=$(best "${checks[@]}")
echo "plain read $(rate "$bytes" "$read_s") GB/s, check $(rate "$bytes" "$check_s") GB/s:" \
    "ratio $(ratio "$read_s" "$check_s") (at least 0.8)"

echo "== assemble -o against cat"
# A volume file is flushed to the disk before it gets its name, so cat's copy is flushed too
# (sync FILE); then both without the disk: into /dev/null, which any output device is.
cats=() assembles=() nullcats=() nullassembles=()
volume=$((3 * size * 1048576))
for _ in 1 2 3; do
    rm -f "$work/cat.out" "$work/volume.img"
    sync
    cats+=("$(seconds sh -c "cat '${members[0]}' '${members[1]}' '${members[2]}' >'$work/cat.out' && sync '$work/cat.out'")")
    rm -f "$work/cat.out"
    sync
    assembles+=("$(seconds "$cli" assemble --layout ls --block 128 "${members[@]}" -o "$work/volume.img")")
    rm -f "$work/volume.img"
    nullcats+=("$(seconds sh -c "cat '${members[0]}' '${members[1]}' '${members[2]}' >/dev/null")")
    nullassembles+=("$(seconds "$cli" assemble --layout ls --block 128 "${members[@]}" -o /dev/null)")
done
cat_s=$(best "${cats[@]}")
assemble_s=$(best "${assembles[@]}")
echo "to a file: cat and sync $(rate "$volume" "$cat_s") GB/s, assemble -o $(rate "$volume" "$assemble_s") GB/s:" \
    "ratio $(ratio "$cat_s" "$assemble_s") (at least 0.9)"
cat_s=$(best "${nullcats[@]}")
assemble_s=$(best "${nullassembles[@]}")
echo "to /dev/null: cat $(rate "$volume" "$cat_s") GB/s, assemble -o $(rate "$volume" "$assemble_s") GB/s:" \
    "ratio $(ratio "$cat_s" "$assemble_s") (at least 0.9)"

echo "== peak memory"
rm -f "$work/volume.img"
peak_kb() { # command...: the command's peak resident memory in KiB
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
check_kb=$(peak_kb "$cli" check --block 128 --start 0 "${members[@]}")
missing_kb=$(peak_kb "$cli" assemble --layout ls --block 128 "${members[0]}" missing \
    "${members[2]}" "${members[3]}" -o "$work/volume.img")
echo "check: $((check_kb / 1024)) MB, assemble with a member rebuilt: $((missing_kb / 1024)) MB (under 64 MB)"
