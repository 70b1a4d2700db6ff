#!/usr/bin/env bash
# Member images at speed, each against a yardstick measured in the same run (the machine is
# shared, so each pair alternates and the best of three counts):
#   - the parity verdict and the XOR loops against ISA-L (images_bench kernels);
#   - check over four members of SIZE MiB (default 1024) in the page cache against a plain
#     read of the same files;
#   - assemble -o against cat of the same number of bytes into a file;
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
    echo "$end - $begin" | bc -l
}
best() { # best of the numbers given
    printf '%s\n' "$@" | sort -g | head -1
}
ratio() { # yardstick ours
    printf '%.2f' "$(echo "$1 / $2" | bc -l)"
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
printf 'plain read %.2f GB/s, check %.2f GB/s: ratio %s (at least 0.8)\n' \
    "$(echo "$bytes / $read_s / 1e9" | bc -l)" "$(echo "$bytes / $check_s / 1e9" | bc -l)" \
    "$(ratio "$read_s" "$check_s")"

echo "== assemble -o against cat"
cats=() assembles=()
volume=$((3 * size * 1048576))
for _ in 1 2 3; do
    rm -f "$work/cat.out" "$work/volume.img"
    cats+=("$(seconds sh -c "cat '${members[0]}' '${members[1]}' '${members[2]}' >'$work/cat.out'")")
    rm -f "$work/cat.out"
    assembles+=("$(seconds "$cli" assemble --layout ls --block 128 "${members[@]}" -o "$work/volume.img")")
done
cat_s=$(best "${cats[@]}")
assemble_s=$(best "${assembles[@]}")
printf 'cat %.2f GB/s, assemble -o %.2f GB/s: ratio %s (at least 0.9)\n' \
    "$(echo "$volume / $cat_s / 1e9" | bc -l)" "$(echo "$volume / $assemble_s / 1e9" | bc -l)" \
    "$(ratio "$cat_s" "$assemble_s")"

echo "== peak memory"
rm -f "$work/volume.img"
check_kb=$( { /usr/bin/time -f %M "$cli" check --block 128 --start 0 "${members[@]}" >/dev/null; } 2>&1 | tail -1)
missing_kb=$( { /usr/bin/time -f %M "$cli" assemble --layout ls --block 128 "${members[0]}" missing \
    "${members[2]}" "${members[3]}" -o "$work/volume.img" >/dev/null; } 2>&1 | tail -1)
echo "check: $((check_kb / 1024)) MB, assemble with a member rebuilt: $((missing_kb / 1024)) MB (under 64 MB)"
