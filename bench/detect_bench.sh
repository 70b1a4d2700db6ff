#!/usr/bin/env bash
# `tarnovex-cli detect` on four members of 1 GiB: a 3 GiB ext4 and a 3 GiB NTFS made by their
# image builders, and a 3 GiB XFS and Btrfs written by the kernel through a mount, each more than
# half full (big files of random bytes from fixed keys, and many small files), striped
# left-symmetric over 4 disks with 64 KiB blocks from sector 2048 by the tests' own striper;
# and "raid0": a 4 GiB ext4 striped as RAID 0 over the same 4 disks, without parity to lean on
# (all members only: a RAID 0 member missing takes its share of the volume with it).
# The members are read once into the page cache, then detect runs on all four and on three
# (--disks 4), against `cat` of the same members as the baseline. Printed per run: seconds
# (median of 3), peak RSS, the bytes read per member as detect reports them and as its read
# calls under strace count them, and whether the answer is the array's layout. Given the
# survey's own benchmark too (bench/SurveyBench.cpp), the survey alone (what detect reads
# before its layout search, in one pass) runs on the same members against the same `cat`.
#
#   bash bench/detect_bench.sh build/release/app/tarnovex-cli [build/release/bench/survey_bench]
#
# TARNOVEX_BENCH_FILESYSTEMS picks some of them ("ext4 ntfs xfs btrfs raid0" unless set); XFS and
# Btrfs need root, for the mount. Needs e2fsprogs, ntfs-3g, xfsprogs, btrfs-progs, openssl,
# strace, GNU time (/usr/bin/time) and python3, and about 4.5 GiB of free space per filesystem
# where the members are made: a temporary folder under TMPDIR, removed at
# the end; or TARNOVEX_BENCH_DATA=DIR, kept and reused by later runs. Exits 1 when a run fails
# or its answer is not the array's layout. What the runs write (their output, times, traces) goes
# to a temporary folder of its own: the members' folder is only read once they are made.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -x "$1" ] || { [ $# -eq 2 ] && [ ! -x "$2" ]; }; then
    echo "usage: bash $0 PATH_TO_TARNOVEX_CLI [PATH_TO_SURVEY_BENCH]" >&2
    exit 2
fi
cli=$(realpath "$1")
survey=
if [ $# -eq 2 ]; then
    survey=$(realpath "$2")
fi
here=$(cd "$(dirname "$0")" && pwd)
images=$here/../tests/images
export PATH=$PATH:/usr/sbin:/sbin
filesystems=${TARNOVEX_BENCH_FILESYSTEMS:-ext4 ntfs xfs btrfs raid0}
for tool in mke2fs mkntfs ntfscp mkfs.xfs mkfs.btrfs openssl strace python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || {
        echo "detect_bench: $tool is missing" >&2
        exit 1
    }
done

RECIPE=2 # change it when the data below changes: cached members are made again
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnovex-detect-runs.XXXXXX")
if [ -n "${TARNOVEX_BENCH_DATA:-}" ]; then
    mkdir -p "$TARNOVEX_BENCH_DATA"
    data=$(cd "$TARNOVEX_BENCH_DATA" && pwd)
    trap 'rm -rf "$work"' EXIT
else
    data=$(mktemp -d "${TMPDIR:-/tmp}/tarnovex-detect-bench.XXXXXX")
    trap 'rm -rf "$data" "$work"' EXIT
fi
need_kib=$((5 * 1024 * 1024))
free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')

EPOCH=1700000000
MEMBERS=(WD-7QM2 ST-1AZ9 HGST-3KX ST-9PL4) # disk order; given to detect shuffled

# make_files DIR FLAT SMALL [MORE]: about 1.7 GiB of files: 12 of 128 MiB and 20 of 7 MiB of
# random bytes (AES-CTR from fixed keys: fast and the same every time), MORE files of 128 MiB
# more (none unless given), and SMALL files of 1 to 16 KiB (in folders unless FLAT).
make_files() {
    local dir=$1 flat=$2 small=$3 more=${4:-0} i
    mkdir -p "$dir"
    for i in $(seq 1 $((32 + more))); do
        local size=$((i <= 12 || i > 32 ? 128 : 7))
        head -c $((size * 1024 * 1024)) >"$dir/big-$i.bin" \
            < <(openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$i")" -iv 0 -in /dev/zero 2>/dev/null)
    done
    python3 -B - "$dir" "$flat" "$small" "$here/../tests/images" <<'EOF'
import os, random, sys
root, flat, count = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
rng = random.Random(18)
sys.path.insert(0, sys.argv[4])
import corpus
words = corpus.text(random.Random(17), 40000)
for n in range(count):
    name = f"small-{n:05}.dat" if flat else f"folder-{n // 500:02}/small-{n:05}.dat"
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = rng.randint(1024, 16384)
    body = words[rng.randrange(max(1, len(words) - size)):][:size] if n % 2 and words else rng.randbytes(size)
    with open(path, "wb") as f:
        f.write(body)
EOF
    find "$dir" -exec touch -h -d "@$EPOCH" {} +
}

make_array() { # FS: makes $data/FS/ with the four members
    local fs=$1 dir=$data/$fs
    if [ -f "$dir/recipe-$RECIPE" ]; then
        return
    fi
    if [ "$free_kib" -lt "$need_kib" ]; then
        echo "detect_bench: $((free_kib / 1024)) MiB free in $data, about $((need_kib / 1024)) MiB needed" >&2
        exit 1
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "making the $fs array in $dir ..." >&2
    local image=$dir/volume.img
    if [ "$fs" = ext4 ] || [ "$fs" = raid0 ]; then
        local size=3G more=0
        if [ "$fs" = raid0 ]; then
            size=4G more=8 # 4 GiB over 4 disks of 1 GiB, half full
        fi
        make_files "$dir/files" 0 6000 "$more"
        E2FSPROGS_FAKE_TIME=$EPOCH mke2fs -q -F -t ext4 -U 5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a \
            -E hash_seed=5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a,root_owner=0:0 -L bench \
            -d "$dir/files" "$image" "$size" >/dev/null
    elif [ "$fs" = xfs ] || [ "$fs" = btrfs ]; then
        # Written as a running system writes a disk: by the kernel, through a mount.
        make_files "$dir/files" 0 6000
        truncate -s 3G "$image"
        if [ "$fs" = xfs ]; then
            mkfs.xfs -q -f -m uuid=5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a -L bench "$image"
        else
            mkfs.btrfs -q -f -U 5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a -L bench "$image" >/dev/null
        fi
        mkdir -p "$dir/mnt"
        mount -o loop "$image" "$dir/mnt"
        local copied=0
        cp -a "$dir/files/." "$dir/mnt/" || copied=$?
        umount "$dir/mnt"
        [ "$copied" -eq 0 ] || exit 1
    else
        make_files "$dir/files" 1 400
        truncate -s 3G "$image"
        mkntfs -F -f -T -q -L bench "$image" 2>"$dir/mkntfs.log" || {
            cat "$dir/mkntfs.log" >&2
            exit 1
        }
        local file
        for file in "$dir"/files/*; do
            ntfscp -f -t -q "$image" "$file" "$(basename "$file")"
        done
    fi
    rm -rf "$dir/files"
    python3 - "$images" "$fs" "$image" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import os, tempfile
import corpus, mounted
fs, image = sys.argv[2], sys.argv[3]
fs = "ext4" if fs == "raid0" else fs
passed, output = mounted.check_filesystem(fs, image)
if not passed:
    sys.exit(f"the {fs} volume fails its checker:\n{output}")
if fs in corpus.CHECKERS:
    used = corpus.used_fraction(fs, image)
else:
    with tempfile.TemporaryDirectory() as folder:
        with mounted.Mount(fs, image, folder, read_only=True):
            used = mounted.used_fraction(folder)
if used < 0.5:
    sys.exit(f"the {fs} volume is {used:.0%} full, not half")
print(f"{fs}: {used:.0%} in use", file=sys.stderr)
EOF
    local level=(--level 5 --layout left-symmetric)
    if [ "$fs" = raid0 ]; then
        level=(--level 0)
    fi
    python3 "$images/striper.py" "$image" "${level[@]}" --block 128 --start 2048 --seed 18 \
        "${MEMBERS[@]/#/$dir/}" >/dev/null
    rm -f "$image"
    touch "$dir/recipe-$RECIPE"
}

# median_run OUT CMD...: runs CMD three times under /usr/bin/time; prints "SECONDS PEAK_KIB"
# (the median time, the largest peak RSS); the last run's stdout goes to OUT.
median_run() {
    local out=$1 times=() peak=0 line
    shift
    for _ in 1 2 3; do
        local status=0
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$out" 2>"$work/stderr" || status=$?
        if [ "$status" -gt 1 ] || grep -q 'terminated by signal' "$work/time"; then
            echo "detect_bench: '$*' failed ($status): $(head -c 2000 "$work/stderr")" >&2
            return 1
        fi
        line=$(tail -n 1 "$work/time") # after "Command exited with non-zero status 1", if so
        times+=("${line% *}")
        peak=$((${line#* } > peak ? ${line#* } : peak))
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)" "$peak"
}

# bytes_read LOG PATHS...: the bytes each path's read calls returned in an strace -f log.
bytes_read() {
    python3 - "$@" <<'EOF'
import re, sys
log, paths = sys.argv[1], sys.argv[2:]
fds, total, pending = {}, {p: 0 for p in paths}, {}
opened = re.compile(r'^(\d+)\s+open(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*\)\s+=\s+(\d+)')
read = re.compile(r'^(\d+)\s+(?:read|pread64|readv|preadv|preadv2)\((\d+),(.*)$')
resumed = re.compile(r'^(\d+)\s+<\.\.\. (?:read|pread64|readv|preadv|preadv2) resumed>.*\)\s+=\s+(\d+)')
closed = re.compile(r'^\d+\s+close\((\d+)\)')
returned = re.compile(r'\)\s+=\s+(\d+)')
for line in open(log, errors="replace"):
    m = opened.match(line)
    if m:
        if m.group(2) in total:
            fds[m.group(3)] = m.group(2)
        else:
            fds.pop(m.group(3), None)
        continue
    m = closed.match(line)
    if m:
        fds.pop(m.group(1), None)
        continue
    m = read.match(line)
    if m:
        if m.group(3).rstrip().endswith("<unfinished ...>"):
            pending[m.group(1)] = m.group(2)
        else:
            r = returned.search(m.group(3))
            if r and m.group(2) in fds:
                total[fds[m.group(2)]] += int(r.group(1))
        continue
    m = resumed.match(line)
    if m and pending.get(m.group(1)) in fds:
        total[fds[pending.pop(m.group(1))]] += int(m.group(2))
print(" ".join(str(total[p]) for p in paths))
EOF
}

failed=0
rows=()
survey_rows=()
for fs in $filesystems; do
    make_array "$fs"
    dir=$data/$fs
    paths=("${MEMBERS[@]/#/$dir/}")
    cat "${paths[@]}" >/dev/null # into the page cache
    read -r cat_s cat_kib < <(median_run /dev/null cat "${paths[@]}")
    runs=(all missing)
    if [ "$fs" = raid0 ]; then
        runs=(all)
    fi
    for run in "${runs[@]}"; do
        if [ "$run" = all ]; then
            given=("${paths[2]}" "${paths[0]}" "${paths[3]}" "${paths[1]}")
            options=()
            truth=$(printf '%s\n' "${paths[@]}")
        else
            given=("${paths[3]}" "${paths[0]}" "${paths[2]}") # disk 1 missing
            options=(--disks 4)
            truth=$(printf '%s\n' "${paths[0]}" null "${paths[2]}" "${paths[3]}")
        fi
        if [ -n "$survey" ]; then
            survey_options=()
            if [ "$run" = missing ]; then
                survey_options=(--missing)
            fi
            if read -r survey_s survey_kib < <(median_run "$work/survey.txt" "$survey" "${survey_options[@]}" "${given[@]}"); then
                survey_rows+=("$(printf '%-5s %-11s %8.2f %7.2f %6.2fx %8.1f  %s' "$fs" \
                    "$([ "$run" = all ] && echo '4 of 4' || echo '3 of 4')" "$survey_s" "$cat_s" \
                    "$(echo "$survey_s $cat_s" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }')" \
                    "$(echo "$survey_kib" | awk '{ print $1 / 1024 }')" \
                    "$(sed -n 's/.*read per member: \(.*\) of --max-read/\1/p' "$work/survey.txt")")")
            else
                failed=1
                survey_rows+=("$fs $run: the survey failed")
            fi
        fi
        answer=$work/answer.json
        if ! read -r detect_s detect_kib < <(median_run "$answer" "$cli" detect "${given[@]}" "${options[@]}" --json); then
            failed=1
            rows+=("$fs $run: detect failed")
            continue
        fi
        reported=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["bytes_read_per_member"])' "$answer")
        verdict=$(python3 - "$answer" "$truth" "$fs" <<'EOF'
import json, sys
answer = json.load(open(sys.argv[1]))
truth = [None if t == "null" else t for t in sys.argv[2].splitlines()]
if answer["verdict"] != "unique":
    print(f"{answer['verdict']} ({len(answer['candidates'])} candidates)")
    sys.exit()
layout = answer["candidates"][0]["layout"]
if sys.argv[3] == "raid0":
    right = (layout.get("level"), layout["block"], layout["start"], layout["members"]) == \
        ("raid0", 128, 2048, truth)
else:
    right = (layout.get("level", "raid5"), layout["block"], layout["rotation"], layout["data"], layout["delay"],
             layout["start"], layout["members"]) == ("raid5", 128, "left", "symmetric", 1, 2048, truth)
print("unique, right" if right else f"unique, WRONG: {json.dumps(layout)}")
EOF
)
        case $verdict in "unique, right") ;; *) failed=1 ;; esac
        strace -f -qq -s 0 -e trace=open,openat,close,read,pread64,readv,preadv,preadv2 -e signal=none -o "$work/strace.log" \
            "$cli" detect "${given[@]}" "${options[@]}" --json >/dev/null 2>&1 || true
        traced=$(bytes_read "$work/strace.log" "${given[@]}")
        rm -f "$work/strace.log"
        rows+=("$(printf '%-5s %-11s %8.2f %7.2f %6.2fx %8.1f %8.1f %13s %s / %s' "$fs" \
            "$([ "$run" = all ] && echo '4 of 4' || echo '3 of 4')" "$detect_s" "$cat_s" \
            "$(echo "$detect_s $cat_s" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }')" \
            "$(echo "$detect_kib" | awk '{ print $1 / 1024 }')" "$(echo "$cat_kib" | awk '{ print $1 / 1024 }')" \
            "$reported" "$(echo "$traced" | tr ' ' ',')" "$verdict")")
    done
done

echo "detect: 3 GiB volume, left-symmetric, 4 disks, 64 KiB blocks, start 2048 (raid0: 4 GiB, RAID 0); members of 1 GiB from the page cache"
echo "seconds: median of 3; target < 10 s each. Bytes read per member: as detect reports it, and per member given"
echo "as its read calls returned under strace (the members in the order given)."
printf '%-5s %-11s %8s %7s %7s %8s %8s %13s %s\n' fs members detect_s cat_s ratio rss_MiB cat_MiB \
    reported "strace-counted / answer"
printf '%s\n' "${rows[@]}"
if [ -n "$survey" ]; then
    echo
    echo "the survey alone (survey_bench: parity, the evidence and the parity pairs in one pass), same members:"
    printf '%-5s %-11s %8s %7s %7s %8s  %s\n' fs members survey_s cat_s ratio rss_MiB \
        "read per member, times --max-read"
    printf '%s\n' "${survey_rows[@]}"
fi
if [ "$failed" -ne 0 ]; then
    echo "detect_bench: a run failed or its answer is not the array's layout" >&2
    exit 1
fi
