#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 (debootstrap --variant=minbase, nothing
# else) and starts the installed program there under Xvfb: the package's dependencies must
# be enough for the window to appear, with its caption and size, and nothing on stderr.
#
#   bash scripts/package-check.sh [PATH/TO/tarnovex_*.deb]     (./build.sh package-check)
#
# Without a path it builds the package first (scripts/package.sh). Needs root. The temporary
# system goes under build/ (TARNOVEX_CHROOT_PARENT to change) and is removed on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib-chroot.sh

caption="RAID辅助分析工具-Quenlor（12345678900）"
size="464x291"

result() {
    echo "package-check: $1"
}

chroot_prepare_host
if [ $# -ge 1 ]; then
    deb=$(readlink -f "$1")
    [ -f "$deb" ] || { result "FAIL: no such package: $1"; exit 1; }
else
    bash scripts/package.sh
    debs=(build/release/package/tarnovex_*.deb)
    deb=$repo/${debs[0]}
fi
echo "== checking $deb on a clean Debian 12"

parent=${TARNOVEX_CHROOT_PARENT:-$repo/build/chroot}
chroot_create "$parent"
cp "$deb" "$chroot_dir/srv/"

echo "== apt-get install ./$(basename "$deb") xvfb xdotool"
started=$SECONDS
if ! chroot_run bash -c "cd /srv && apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            ./$(basename "$deb") xvfb xdotool" >"$chroot_dir/srv/apt.log" 2>&1; then
    tail -n 40 "$chroot_dir/srv/apt.log"
    result "FAIL: the package did not install on a clean Debian 12"
    exit 1
fi
echo "   done in $((SECONDS - started)) s"
grep -E '^(Setting up|Unpacking) tarnovex' "$chroot_dir/srv/apt.log" | sed 's/^/   /'

# What runs inside: a private X server, the installed program, and the checks.
cat >"$chroot_dir/srv/window-check.sh" <<'EOF'
set -u
caption=$1 size=$2
fail() { echo "FAIL: $*"; exit 1; }

[ -x /usr/bin/Tarnovex ] || fail "/usr/bin/Tarnovex is not installed"
missing=$(ldd /usr/bin/Tarnovex | grep 'not found')
[ -z "$missing" ] || fail "libraries not found: $missing"
answer=$(/usr/bin/tarnovex-cli position 128 4 1000) || fail "tarnovex-cli failed: $answer"
[ "$answer" = 3 ] || fail "tarnovex-cli position 128 4 1000 printed '$answer', not 3"
man -w tarnovex-cli >/dev/null 2>&1 || [ -f /usr/share/man/man1/tarnovex-cli.1.gz ] ||
    fail "the manual page of tarnovex-cli is missing"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=disabled:

# -displayfd: the server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
app=""
trap 'kill $app $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    grep -q '^[0-9]' "$work/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")

cd "$work"
Tarnovex >"$work/stdout" 2>"$work/stderr" &
app=$!

# The caption as a whole-line pattern; its full-width brackets are no regex operators.
windows=$(timeout 30 xdotool search --sync --onlyvisible --name "^${caption}\$")
if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    fail "Tarnovex ended with status $? before showing its window; stderr: $(cat "$work/stderr")"
fi
[ -n "$windows" ] || fail "no visible window captioned '$caption' within 30 s; stderr: $(cat "$work/stderr")"
[ "$(wc -w <<<"$windows")" -eq 1 ] || fail "more than one window captioned '$caption': $windows"
window=$windows
name=$(xdotool getwindowname "$window")
[ "$name" = "$caption" ] || fail "caption is '$name', expected '$caption'"
[ "$(xdotool getwindowpid "$window")" = "$app" ] || fail "the window does not belong to the program started"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window: '$name', ${WIDTH}x${HEIGHT} at $X,$Y"
[ "${WIDTH}x${HEIGHT}" = "$size" ] || fail "window is ${WIDTH}x${HEIGHT}, expected $size"
sleep 1
kill -0 "$app" 2>/dev/null || fail "Tarnovex ended on its own after showing the window"
[ ! -s "$work/stderr" ] || fail "Tarnovex wrote to stderr: $(cat "$work/stderr")"

# No window manager runs here to pass on a close request, so the program is asked to end
# with SIGTERM, and its window must go with it.
kill -TERM "$app"
for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "Tarnovex did not end within 5 s of SIGTERM"
wait "$app" 2>/dev/null
app=""
[ -z "$(xdotool search --onlyvisible --name "^${caption}\$")" ] || fail "the window is still shown"
echo "PASS"
EOF

echo "== starting the installed Tarnovex under Xvfb"
output=$(chroot_run bash /srv/window-check.sh "$caption" "$size" 2>&1) || true
printf '%s\n' "$output" | sed 's/^/   /'
if [ "$(tail -n 1 <<<"$output")" = PASS ]; then
    result "PASS: tarnovex installs on a clean Debian 12 and shows its ${size} window '${caption}'"
else
    reason=$(grep -m 1 '^FAIL: ' <<<"$output" || echo 'FAIL: the window check broke off')
    result "$reason"
    exit 1
fi
