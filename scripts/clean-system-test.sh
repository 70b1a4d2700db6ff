#!/usr/bin/env bash
# Proves that the README's one command does all the set-up: a fresh Debian 12 with only its
# base packages (debootstrap --variant=minbase), the committed tree copied in, and
# `./build.sh test` run there as root, as a new user would run it. Reports the outcome and
# the time taken; the whole output, each line stamped with the seconds since the start, goes
# to build/clean-system-test.log.
#
#   bash scripts/clean-system-test.sh              the tree of HEAD (git archive)
#   bash scripts/clean-system-test.sh --worktree   the working tree as it is: tracked files
#                                                  and new ones that git does not ignore
#
# Needs root. Takes a while: the packages, then two full builds and the whole suite.
# The temporary system goes under build/ (TARNOVEX_CHROOT_PARENT to change) and is removed
# on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib-chroot.sh

source_tree=HEAD
case "${1:-}" in
"") ;;
--worktree) source_tree=worktree ;;
*)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

log=$repo/build/clean-system-test.log
mkdir -p "$repo/build"
total_started=$SECONDS

chroot_prepare_host
chroot_create "${TARNOVEX_CHROOT_PARENT:-$repo/build/chroot}"
debootstrap_seconds=$((SECONDS - total_started))

target=$chroot_dir/srv/tarnovex
mkdir -p "$target"
if [ "$source_tree" = HEAD ]; then
    echo "== copying the tree of $(git rev-parse --short HEAD) ($(git log -1 --format=%s HEAD))"
    git archive --format=tar HEAD | tar -x -C "$target"
    if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
        echo "   (the working tree has changes that are not committed; they are not copied)"
    fi
else
    echo "== copying the working tree (tracked and new, not ignored files)"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done |
        tar --null -T - -cf - | tar -x -C "$target"
fi

echo "== ./build.sh test inside the clean system (log: build/clean-system-test.log)"
started=$SECONDS
set +e
# Lower priority, so that a machine shared with other work stays usable meanwhile.
rm -f "$log.new"
nice -n 10 chroot "$chroot_dir" "${chroot_env[@]}" \
    bash -c 'cd /srv/tarnovex && ./build.sh test' </dev/null 2>&1 |
    while IFS= read -r line; do
        stamped=$(printf '%5ds  %s' $((SECONDS - started)) "$line")
        printf '%s\n' "$stamped" >>"$log.new"
        # The milestones on the terminal; everything in the log.
        case "$line" in
        "== "* | install-deps:* | *"tests passed"* | *"Total Test time"* | *"Done. Fuzzing"*)
            printf '   %s\n' "$stamped" ;;
        esac
    done
status=${PIPESTATUS[0]}
set -e
mv "$log.new" "$log"
test_seconds=$((SECONDS - started))

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo "   debootstrap $(minutes "$debootstrap_seconds"), ./build.sh test $(minutes "$test_seconds"), whole check $(minutes $((SECONDS - total_started)))"
if [ "$status" -eq 0 ]; then
    echo "clean-system-test: PASS: ./build.sh test succeeded on a fresh Debian 12 in $(minutes "$test_seconds")"
else
    echo "   last lines of the log:"
    tail -n 60 "$log" | sed 's/^/   | /'
    echo "clean-system-test: FAIL: ./build.sh test ended with status $status on a fresh Debian 12 after $(minutes "$test_seconds")"
    exit 1
fi
