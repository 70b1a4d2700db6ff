# shellcheck shell=bash
# A throw-away Debian 12 system for the checks that must run where nothing was installed
# by hand: debootstrap --variant=minbase into a temporary folder, /proc, /sys and /dev
# mounted into it, and everything unmounted and removed again when the calling script exits,
# whether it passed, failed or was interrupted.
#
# Sourced by scripts/package-check.sh and scripts/clean-system-test.sh:
#   chroot_prepare_host        root check, debootstrap on the host
#   chroot_create PARENT       new system under PARENT; sets $chroot_dir, installs the trap
#   chroot_run CMD ARGS...     runs CMD inside as root with a clean login-like environment
#                              ("${chroot_env[@]}"), which chroot "$chroot_dir" can use directly
#   chroot_cleanup             (from the trap) ends what still runs inside, unmounts, removes
#
# Settings from the environment:
#   TARNOVEX_MIRROR            Debian mirror (default http://deb.debian.org/debian)
#   TARNOVEX_KEEP_CHROOT=1     unmount but keep the folder, to look around after a failure

chroot_suite=bookworm
chroot_mirror=${TARNOVEX_MIRROR:-http://deb.debian.org/debian}
chroot_dir=""
chroot_mounts=()

chroot_log() { printf '%s\n' "$*" >&2; }

chroot_prepare_host() {
    if [ "$(id -u)" -ne 0 ]; then
        chroot_log "$(basename "$0"): debootstrap, mount and chroot need root; run it as root."
        exit 2
    fi
    if ! command -v debootstrap >/dev/null 2>&1 && [ ! -x /usr/sbin/debootstrap ]; then
        chroot_log "== installing debootstrap on this machine"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    fi
}

# True when some mount point lies at or below $1.
chroot_has_mounts() {
    local target
    target=$(readlink -f "$1")
    awk -v t="$target" '$2 == t || index($2, t "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mounts
}

chroot_create() { # PARENT
    local parent=$1 started
    mkdir -p "$parent"
    chroot_dir=$(mktemp -d "$parent/tarnovex-bookworm.XXXXXX")
    chmod 755 "$chroot_dir"
    trap chroot_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP

    chroot_log "== debootstrap --variant=minbase $chroot_suite into $chroot_dir"
    started=$SECONDS
    local log="$chroot_dir.debootstrap.log"
    if ! debootstrap --variant=minbase "$chroot_suite" "$chroot_dir" "$chroot_mirror" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        rm -f "$log"
        chroot_log "debootstrap failed (log above)"
        exit 1
    fi
    rm -f "$log"
    chroot_log "   done in $((SECONDS - started)) s"

    # The sources a system installed from the Debian 12 installer has, so that the fixes
    # the host got are there too.
    cat >"$chroot_dir/etc/apt/sources.list" <<EOF
deb $chroot_mirror $chroot_suite main
deb $chroot_mirror $chroot_suite-updates main
deb ${chroot_mirror%/debian}/debian-security $chroot_suite-security main
EOF
    cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
    # No init runs in here: packages must not try to start their daemons, which would then
    # outlive the check and keep the mounts busy.
    printf '#!/bin/sh\nexit 101\n' >"$chroot_dir/usr/sbin/policy-rc.d"
    chmod 755 "$chroot_dir/usr/sbin/policy-rc.d"

    chroot_mount -t proc proc "$chroot_dir/proc"
    chroot_mount -t sysfs sysfs "$chroot_dir/sys"
    # /dev with its sub-mounts (pts, shm); rslave so that unmounting here leaves the host's alone.
    chroot_mount --rbind /dev "$chroot_dir/dev"
    mount --make-rslave "$chroot_dir/dev"
}

chroot_mount() { # MOUNT-ARGS... TARGET
    local target=${!#}
    if ! mount "$@"; then
        chroot_log "cannot mount $target"
        exit 1
    fi
    chroot_mounts+=("$target")
}

# The environment of a root login on a fresh system, and nothing of the caller's.
chroot_env=(/usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
    LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

chroot_run() { # CMD ARGS...
    chroot "$chroot_dir" "${chroot_env[@]}" "$@"
}

# Process ids whose root directory is the chroot: what our commands left running in it.
chroot_processes() {
    local proc root target
    target=$(readlink -f "$chroot_dir")
    for proc in /proc/[0-9]*; do
        root=$(readlink "$proc/root" 2>/dev/null) || continue
        if [ "$root" = "$target" ]; then
            echo "${proc#/proc/}"
        fi
    done
}

chroot_cleanup() {
    local status=$? pids=() i mount
    trap - EXIT INT TERM HUP
    set +e
    if [ -n "$chroot_dir" ] && [ -d "$chroot_dir" ]; then
        mapfile -t pids < <(chroot_processes)
        if [ ${#pids[@]} -gt 0 ]; then
            kill -TERM "${pids[@]}" 2>/dev/null
            sleep 1
            mapfile -t pids < <(chroot_processes)
            [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null
        fi
        for ((i = ${#chroot_mounts[@]} - 1; i >= 0; i--)); do
            mount=${chroot_mounts[i]}
            umount -R "$mount" 2>/dev/null || umount -R -l "$mount"
        done
        if chroot_has_mounts "$chroot_dir"; then
            # Never remove a tree that still has the host's /dev or /proc inside it.
            chroot_log "!! $chroot_dir still has mounts; left in place:"
            awk -v t="$(readlink -f "$chroot_dir")" 'index($2, t) == 1 { print "   " $2 }' /proc/self/mounts >&2
        elif [ "${TARNOVEX_KEEP_CHROOT:-0}" = 1 ]; then
            chroot_log "== kept $chroot_dir"
        else
            rm -rf --one-file-system "$chroot_dir"
        fi
    fi
    exit "$status"
}
