#!/usr/bin/env bash
# Installs every Debian package that building, running, testing, benchmarking and
# packaging Tarnovex need. Idempotent: when everything is present it does nothing.
# Runs apt-get directly as root, through sudo otherwise.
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
  # test arrays from real filesystems, and their checkers
  e2fsprogs ntfs-3g dosfstools mtools fdisk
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

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
