#!/usr/bin/env bash
# Checks the platform declarations and artwork under res/:
#   - the Windows resource script compiles with mingw windres, and the compiled
#     object carries the icon group MAINICON (5 images, 32 bpp, 256 px as
#     PNG), the manifest as RT_MANIFEST 1, and the version resource with the
#     project's version and the expected strings; the manifest carries the
#     same version;
#   - res/desktop/*.desktop passes desktop-file-validate;
#   - the metainfo passes appstreamcli validate (no errors), names the
#     project's version in its release,
#     and it, the desktop entry and the icon name agree with each other;
#   - res/picture/qrcode.jpg is a 140x140 baseline JFIF 1.01 colour JPEG at
#     120 dpi with an EXIF block (and, where zbarimg is installed, decodes to
#     the contact text).
#
# The resource script, the manifest and the metainfo are the ones CMake writes
# from res/ with the project's version:
#   check-declarations.sh RC_FILE MANIFEST METAINFO VERSION
# It can be run from any directory. Prints one line per
# check passed; on the first failure prints one "FAIL:" line and exits 1.
# Needs: binutils-mingw-w64-x86-64, desktop-file-utils, appstream, python3
# (and cpp from the host compiler when the mingw gcc is not installed).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
res="$repo/res"

passed=0
pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL: $*" >&2
    echo "declarations: $passed passed, 1 failed"
    exit 1
}
need() {  # need TOOL PACKAGE
    command -v "$1" >/dev/null 2>&1 || fail "$1 not found (install Debian package $2)"
}

need x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need python3 python3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

app_id=com.quenlor.Tarnovex
[ $# -eq 4 ] || fail "usage: $0 RC_FILE MANIFEST METAINFO VERSION"
rc_file=$1
manifest_file=$2
metainfo_file=$3
version=$4
desktop_file="$res/desktop/$app_id.desktop"
jpeg_file="$res/picture/qrcode.jpg"

for f in "$rc_file" "$manifest_file" "$res/icon/tarnovex.ico" \
         "$desktop_file" "$metainfo_file" "$jpeg_file"; do
    [ -f "$f" ] || fail "missing file ${f#"$repo"/}"
done

# ---------------------------------------------------------------- Windows rc
# windres runs the C preprocessor first; without the mingw gcc the host cpp
# does the same job, since the .rc includes no headers.
windres=(x86_64-w64-mingw32-windres)
if ! command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1; then
    need cpp cpp
    windres+=(--preprocessor=cpp)
fi

if ! out=$("${windres[@]}" -i "$rc_file" -o "$tmp/Tarnovex-rc.o" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "windres could not compile $rc_file"
fi
x86_64-w64-mingw32-objdump -h "$tmp/Tarnovex-rc.o" 2>/dev/null | grep -q '\.rsrc' ||
    fail "compiled Tarnovex.rc object has no .rsrc section"
pass "windres compiles the resource script into a COFF object with .rsrc"

# Read the resources back out of the object (not the .rc) to check what
# actually ends up in the executable.
if ! out=$(x86_64-w64-mingw32-windres -J coff -i "$tmp/Tarnovex-rc.o" -O res -o "$tmp/Tarnovex.res" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "windres could not read the resources back from the compiled object"
fi

if ! out=$(python3 - "$tmp/Tarnovex.res" "$manifest_file" "$version" 2>&1 <<'PY'
import re
import struct
import sys

res_path, manifest_path, version = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(res_path, "rb").read()

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def die(msg):
    print(msg)
    sys.exit(1)


def read_name(buf, pos):
    """Type or name field of a .res header: 0xFFFF + ordinal, or UTF-16 string."""
    (first,) = struct.unpack_from("<H", buf, pos)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", buf, pos + 2)
        return ordinal, pos + 4
    end = pos
    while struct.unpack_from("<H", buf, end)[0] != 0:
        end += 2
    return buf[pos:end].decode("utf-16-le"), end + 2


resources = {}
pos = 0
while pos + 8 <= len(data):
    size, header_size = struct.unpack_from("<II", data, pos)
    rtype, p = read_name(data, pos + 8)
    rname, p = read_name(data, p)
    body = data[pos + header_size:pos + header_size + size]
    if not (rtype == 0 and rname == 0 and size == 0):  # leading empty entry
        resources[(rtype, rname)] = body
    pos += header_size + size
    pos = (pos + 3) & ~3

# --- icon group
group = resources.get((RT_GROUP_ICON, "MAINICON"))
if group is None:
    die("no icon group named MAINICON in the compiled resources")
reserved, gtype, count = struct.unpack_from("<HHH", group, 0)
if gtype != 1 or count != 5:
    die(f"MAINICON: expected an icon group of 5 images, got type {gtype} count {count}")
sizes = []
for i in range(count):
    w, h, _, _, planes, bits, nbytes, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    w, h = w or 256, h or 256
    if w != h or bits != 32:
        die(f"MAINICON image {i}: expected square 32 bpp, got {w}x{h} at {bits} bpp")
    image = resources.get((RT_ICON, icon_id))
    if image is None or len(image) != nbytes:
        die(f"MAINICON image {i}: RT_ICON {icon_id} missing or of wrong size")
    is_png = image[:8] == b"\x89PNG\r\n\x1a\n"
    if w == 256 and not is_png:
        die("MAINICON: the 256 px image is not PNG-compressed")
    if w < 256:
        if is_png:
            die(f"MAINICON: the {w} px image should be a DIB, found PNG")
        _, dw, dh, _, dbits = struct.unpack_from("<IiiHH", image, 0)
        if (dw, dh, dbits) != (w, 2 * h, 32):
            die(f"MAINICON: {w} px DIB header says {dw}x{dh} at {dbits} bpp")
    sizes.append(w)
if sorted(sizes) != [16, 24, 32, 48, 256]:
    die(f"MAINICON: expected sizes 16 24 32 48 256, got {sorted(sizes)}")

# --- manifest
manifest = resources.get((RT_MANIFEST, 1))
if manifest is None:
    die("no RT_MANIFEST resource with id 1")
if manifest != open(manifest_path, "rb").read():
    die("RT_MANIFEST 1 differs from the manifest written from res/windows")
identity = re.search(rb'<assemblyIdentity type="win32" name="Quenlor.Tarnovex" version="([^"]*)"',
                     manifest)
if not identity or identity.group(1).decode() != version:
    die(f"the manifest's own version is {identity and identity.group(1)}, expected {version}")
for needle in (b'level="asInvoker"', b"Microsoft.Windows.Common-Controls",
               b"True/PM", b"PerMonitorV2"):
    if needle not in manifest:
        die(f"manifest lacks {needle.decode()}")

# --- version resource
ver = resources.get((RT_VERSION, 1))
if ver is None:
    die("no RT_VERSION resource with id 1")


def parse_block(buf, pos):
    """One VS_VERSIONINFO-style node: returns (key, value, children, end)."""
    length, value_length, vtype = struct.unpack_from("<HHH", buf, pos)
    end = pos + length
    p = pos + 6
    key_end = p
    while struct.unpack_from("<H", buf, key_end)[0] != 0:
        key_end += 2
    key = buf[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if vtype == 1:  # text: value_length counts UTF-16 units incl. terminator
        raw = buf[p:p + value_length * 2]
        value = raw.decode("utf-16-le").rstrip("\0")
        p += value_length * 2
    else:
        value = buf[p:p + value_length]
        p += value_length
    p = (p + 3) & ~3
    children = []
    while p < end:
        child = parse_block(buf, p)
        children.append(child)
        p = (child[3] + 3) & ~3
    return key, value, children, end


key, fixed, children, _ = parse_block(ver, 0)
if key != "VS_VERSION_INFO":
    die(f"version resource root key is {key!r}")
sig, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed, 0)
if sig != 0xFEEF04BD:
    die("version resource has no VS_FIXEDFILEINFO")


def quad(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


if quad(fv_ms, fv_ls) != version or quad(pv_ms, pv_ls) != version:
    die(f"FILEVERSION/PRODUCTVERSION are {quad(fv_ms, fv_ls)}/{quad(pv_ms, pv_ls)}, expected {version}")

blocks = {c[0]: c for c in children}
sfi = blocks.get("StringFileInfo")
if sfi is None or [t[0] for t in sfi[2]] != ["040904E4"]:
    die("StringFileInfo must hold exactly one table, 040904E4")
strings = {s[0]: s[1] for s in sfi[2][0][2]}
want = {
    "FileVersion": version,
    "ProductVersion": version,
    "FileDescription": "Tarnovex",
    "ProductName": "Tarnovex",
}
for k, v in want.items():
    if strings.get(k) != v:
        die(f"version string {k} is {strings.get(k)!r}, expected {v!r}")

vfi = blocks.get("VarFileInfo")
translation = None
if vfi is not None:
    for child in vfi[2]:
        if child[0] == "Translation":
            translation = struct.unpack("<HH", child[1][:4])
if translation != (0x0409, 0x04E4):
    die(f"VarFileInfo Translation is {translation}, expected (0x0409, 0x04E4)")
PY
); then
    fail "${out:-resource check crashed}"
fi
pass "compiled resources hold MAINICON (16/24/32/48/256, 32 bpp, 256 as PNG) and the manifest"
pass "compiled version resource and manifest are $version, with FileDescription/ProductName Tarnovex, 040904E4, Translation 0x0409 0x04E4"

# ----------------------------------------------------------- desktop entry
if ! out=$(desktop-file-validate "$desktop_file" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "desktop-file-validate rejects res/desktop/$app_id.desktop"
fi
pass "desktop-file-validate accepts res/desktop/$app_id.desktop"

# ------------------------------------------------------------ AppStream
if ! out=$(appstreamcli validate --no-net "$metainfo_file" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "appstreamcli validate reports errors in $metainfo_file"
fi
pass "appstreamcli validate --no-net accepts the metainfo"

# The three names that tie the package together must agree: the desktop
# entry's Icon and file name, the metainfo id and launchable, the binary.
if ! out=$(python3 - "$desktop_file" "$metainfo_file" "$app_id" "$version" 2>&1 <<'PY'
import sys
import xml.etree.ElementTree as ET

desktop_path, metainfo_path, app_id, version = sys.argv[1:]
entry = {}
section = None
for line in open(desktop_path, encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("["):
        section = line
    elif section == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
        k, v = line.split("=", 1)
        entry[k] = v

root = ET.parse(metainfo_path).getroot()
launchable = root.findtext("launchable[@type='desktop-id']")
binary = root.findtext("provides/binary")
checks = [
    (root.findtext("id") == app_id, f"metainfo id is not {app_id}"),
    (launchable == app_id + ".desktop", f"metainfo launchable is {launchable!r}"),
    (entry.get("Icon") == app_id, f"desktop Icon is {entry.get('Icon')!r}, expected {app_id}"),
    (root.find("releases/release").get("version") == ".".join(version.split(".")[:3]),
     f"metainfo's latest release is {root.find('releases/release').get('version')}, "
     f"expected the first three parts of {version}"),
    (entry.get("Exec", "").split(" ")[0] == binary == "Tarnovex",
     f"desktop Exec {entry.get('Exec')!r} and metainfo binary {binary!r} must both be Tarnovex"),
]
for ok, msg in checks:
    if not ok:
        print(msg)
        sys.exit(1)
PY
); then
    fail "${out:-desktop/metainfo consistency check crashed}"
fi
pass "desktop entry and metainfo agree on id, icon name and executable; metainfo on the version"

# ------------------------------------------------------------ qrcode.jpg
if ! out=$(python3 - "$jpeg_file" 2>&1 <<'PY'
import struct
import sys

data = open(sys.argv[1], "rb").read()


def die(msg):
    print(msg)
    sys.exit(1)


if data[:2] != b"\xff\xd8":
    die("qrcode.jpg does not start with SOI")

segments = []  # (marker, payload) up to the first SOS
pos = 2
while True:
    if pos + 4 > len(data) or data[pos] != 0xFF:
        die(f"qrcode.jpg: broken marker structure at byte {pos}")
    marker = data[pos + 1]
    if marker == 0xFF:  # fill byte
        pos += 1
        continue
    (length,) = struct.unpack_from(">H", data, pos + 2)
    segments.append((marker, data[pos + 4:pos + 2 + length]))
    pos += 2 + length
    if marker == 0xDA:
        break

if not segments or segments[0][0] != 0xE0 or not segments[0][1].startswith(b"JFIF\0"):
    die("qrcode.jpg: first segment after SOI is not a JFIF APP0")
app0 = segments[0][1]
major, minor, units, xd, yd = struct.unpack_from(">BBBHH", app0, 5)
if (major, minor) != (1, 1):
    die(f"qrcode.jpg: JFIF version {major}.{minor:02d}, expected 1.01")
if units != 1 or (xd, yd) != (120, 120):
    die(f"qrcode.jpg: JFIF density {xd}x{yd} units={units}, expected 120x120 dpi (units=1)")

if not any(m == 0xE1 and p.startswith(b"Exif\0\0") for m, p in segments):
    die("qrcode.jpg: no EXIF APP1 segment")

sof = [(m, p) for m, p in segments if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC)]
if len(sof) != 1 or sof[0][0] != 0xC0:
    die("qrcode.jpg: frame is not baseline DCT (SOF0): markers "
        + ", ".join(f"0x{m:02X}" for m, _ in sof))
precision, height, width, ncomp = struct.unpack_from(">BHHB", sof[0][1], 0)
if precision != 8:
    die(f"qrcode.jpg: sample precision {precision}, expected 8")
if (width, height) != (140, 140):
    die(f"qrcode.jpg: size {width}x{height}, expected 140x140")
if ncomp != 3:
    die(f"qrcode.jpg: {ncomp} component(s), expected 3 (YCbCr)")
if data[-2:] != b"\xff\xd9":
    die("qrcode.jpg does not end with EOI")
PY
); then
    fail "${out:-JPEG marker check crashed}"
fi
pass "qrcode.jpg: SOI, JFIF 1.01 at 120x120 dpi, EXIF APP1, SOF0 8-bit 140x140 with 3 components"

if command -v zbarimg >/dev/null 2>&1; then
    decoded=$(zbarimg --quiet --raw "$jpeg_file" 2>/dev/null)
    [ "$decoded" = "Quenlor tel:12345678900" ] ||
        fail "qrcode.jpg decodes to '$decoded', expected 'Quenlor tel:12345678900'"
    pass "qrcode.jpg decodes to the vendor contact text"
else
    echo "skip: zbarimg not installed (Debian package zbar-tools); QR content not decoded"
fi

echo "declarations: $passed passed, 0 failed"
