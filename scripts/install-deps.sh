#!/usr/bin/env bash
# Installs every Debian package that building, running, testing, benchmarking and
# packaging Tarnovex need. Idempotent: when everything is present it does nothing.
# Runs apt-get directly as root, through sudo otherwise. When another apt or dpkg holds the
# package lock (unattended upgrades on a fresh machine, say), it says so and waits for it, up
# to TARNOVEX_APT_LOCK_TIMEOUT seconds (600 unless set).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing and the format check
  clang libclang-rt-14-dev clang-format
  # fonts the window is drawn with
  fonts-dejavu-core fonts-wqy-microhei
  # driving the real window from outside
  xvfb xdotool xclip x11-utils imagemagick dbus dbus-x11 at-spi2-core python3 python3-pyatspi
  # a small window manager, to see the framed window centred
  openbox
  # checking the desktop declarations and the Windows resource script
  desktop-file-utils appstream binutils-mingw-w64-x86-64
  # proof: the program keeps to itself, instruction counts, the package
  strace valgrind dpkg-dev file lintian
  # the benchmarks of detect: random file contents, peak memory
  openssl time
  # the Windows build: the cross compiler, GoogleTest's sources to build with it, Wine to run
  # the tests in (under Xvfb; Wine's own Tahoma, linked to fonts-wqy-microhei for Chinese), zip
  g++-mingw-w64-x86-64-posix googletest wine64 wine fonts-wine zip
  # the command line's JSON
  nlohmann-json3-dev
  # member images: EWF, read-only mounts, and ISA-L as the yardstick of the XOR loop
  libewf-dev ewf-tools libfuse3-dev fuse3 libisal-dev
  # test arrays from real filesystems, and their checkers; the filesystems written through a
  # mount (XFS, Btrfs by the kernel; FAT32 and exFAT by their FUSE drivers); LVM2's own tools
  # for the volumes inside an array
  e2fsprogs ntfs-3g dosfstools mtools fdisk xfsprogs btrfs-progs exfatprogs exfat-fuse fusefat lvm2
  # a stopped clock for the tools that stamp test filesystems with the time of day
  faketime
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

lock_timeout=${TARNOVEX_APT_LOCK_TIMEOUT:-600}
deadline=$((SECONDS + lock_timeout))
said_waiting=

# Runs apt-get with its arguments; while it fails because another apt or dpkg holds a lock it
# needs, tries again every few seconds until the deadline. apt-get waits for dpkg's own lock
# by itself (DPkg::Lock::Timeout), but not for the package lists' lock that update takes.
# apt-get's errors are shown unless it is tried again.
apt_get() {
  local errors status locked
  errors=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" env LC_ALL=C LANGUAGE= \
      apt-get -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@" \
      2>"$errors" || status=$?
    locked=
    [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$errors" && locked=1
    if [ -z "$locked" ] || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      if [ -n "$locked" ]; then
        echo "install-deps: another apt or dpkg still holds the package lock after ${lock_timeout} s; giving up" >&2
      fi
      return "$status"
    fi
    if [ -z "$said_waiting" ]; then
      echo "install-deps: another apt or dpkg holds the package lock ($(grep -m1 -o 'held by .*' "$errors" || head -n1 "$errors"));" \
        "waiting for it, up to ${lock_timeout} s" >&2
      said_waiting=1
    fi
    sleep 5
  done
}

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
