#!/usr/bin/env bash
# Builds the Debian package from the release build and checks it: the control fields, the
# files with their owners and modes, a stripped program, a changelog that matches the
# version, then lintian, which must report no error. Prints the package's path.
#
#   bash scripts/package.sh          (./build.sh package)
#
# TARNOVEX_JOBS sets the number of parallel compile jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

jobs=${TARNOVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
out=build/release/package

fail() {
    echo "package: FAIL: $*" >&2
    exit 1
}

bash scripts/install-deps.sh

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

echo "== cpack"
rm -rf "$out"
(cd build/release && cpack -G DEB -B package) >build/release/cpack.log 2>&1 || {
    cat build/release/cpack.log >&2
    fail "cpack did not build the package"
}
debs=("$out"/tarnovex_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one tarnovex_*.deb in $out, found: ${debs[*]}"
fi
deb=${debs[0]}

echo "== checking $deb"
field() { dpkg-deb --field "$deb" "$1"; }
changelog_version=$(dpkg-parsechangelog -l res/debian/changelog -S Version)
[ "$(field Package)" = tarnovex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$changelog_version" ] ||
    fail "Version $(field Version) differs from the top entry of res/debian/changelog ($changelog_version)"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
depends=$(field Depends)
for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-wqy-microhei fonts-dejavu-core; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './md5sums' <<<"$control_files" || fail "no md5sums in the control archive"

# Every entry owned by root, directories and the program 0755, everything else 0644.
listing=$(dpkg-deb --contents "$deb")
bad=$(awk '
    $2 != "root/root" { print "owner " $2 ": " $6; next }
    /^d/ { if ($1 != "drwxr-xr-x") print $1 " " $6; next }
    $6 == "./usr/bin/Tarnovex" || $6 == "./usr/bin/tarnovex-cli" { if ($1 != "-rwxr-xr-x") print $1 " " $6; next }
    { if ($1 != "-rw-r--r--") print $1 " " $6 }' <<<"$listing")
[ -z "$bad" ] || fail "wrong owner or mode:"$'\n'"$bad"
for path in ./usr/bin/Tarnovex ./usr/bin/tarnovex-cli \
    ./usr/share/applications/com.quenlor.Tarnovex.desktop \
    ./usr/share/metainfo/com.quenlor.Tarnovex.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/com.quenlor.Tarnovex.png \
    ./usr/share/icons/hicolor/scalable/apps/com.quenlor.Tarnovex.svg \
    ./usr/share/doc/tarnovex/copyright \
    ./usr/share/doc/tarnovex/changelog.Debian.gz \
    ./usr/share/man/man1/Tarnovex.1.gz ./usr/share/man/man1/tarnovex-cli.1.gz; do
    awk -v p="$path" '$6 == p { found = 1 } END { exit !found }' <<<"$listing" || fail "$path is missing"
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
for program in Tarnovex tarnovex-cli; do
    [[ "$(file -b "$unpacked/usr/bin/$program")" == *", stripped"* ]] ||
        fail "$program is not stripped: $(file -b "$unpacked/usr/bin/$program")"
done
gzip -t "$unpacked/usr/share/doc/tarnovex/changelog.Debian.gz" || fail "changelog.Debian.gz is no gzip file"
# -n: no name and no timestamp in the gzip header (bytes 4-7 are the time).
[ "$(od -An -tu4 -j4 -N4 "$unpacked/usr/share/doc/tarnovex/changelog.Debian.gz" | tr -d ' ')" = 0 ] ||
    fail "changelog.Debian.gz carries a timestamp (not gzip -n)"

echo "== lintian"
# lintian warns once that it runs as root; that says nothing about the package.
# Exit status 2 means it found errors, counted below; anything else but 0 is a breakdown.
status=0
lintian_out=$(lintian --display-info --show-overrides "$deb" 2> >(grep -v 'running with root privileges' >&2)) || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 2 ] || fail "lintian could not check the package (exit status $status)"
if [ -n "$lintian_out" ]; then
    printf '%s\n' "$lintian_out"
else
    echo "(lintian reports nothing)"
fi
errors=$(grep -c '^E: ' <<<"$lintian_out" || true)
warnings=$(grep -c '^W: ' <<<"$lintian_out" || true)
infos=$(grep -c '^I: ' <<<"$lintian_out" || true)
overridden=$(grep -c '^O: ' <<<"$lintian_out" || true)
echo "lintian: $errors error(s), $warnings warning(s), $infos info tag(s), $overridden overridden"
[ "$errors" -eq 0 ] || fail "lintian reports errors"

echo "Depends: $depends"
echo "package: $deb"
