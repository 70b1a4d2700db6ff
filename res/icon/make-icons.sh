#!/usr/bin/env bash
# Regenerates the raster icons from tarnovex.svg:
#   tarnovex-16.png tarnovex-24.png tarnovex-32.png tarnovex-48.png tarnovex-256.png
#       8-bit-per-channel RGBA PNGs (used by the Linux packaging and Qt)
#   tarnovex.ico
#       Windows icon holding the same five images at 32 bits per pixel; the
#       16-48 px ones as classic DIBs, the 256 px one PNG-compressed, which is
#       what Explorer expects for the large size.
#
# Needs rsvg-convert (Debian: librsvg2-bin) and python3. The project build
# does not run this; the outputs are committed. Safe to run again: every
# output is rewritten from the SVG.
set -euo pipefail
cd "$(dirname "$0")"

command -v rsvg-convert >/dev/null || {
    echo "make-icons.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
    exit 1
}

sizes=(16 24 32 48 256)
for s in "${sizes[@]}"; do
    rsvg-convert --width "$s" --height "$s" --format png \
        --output "tarnovex-$s.png" tarnovex.svg
done

# Assemble the .ico by hand so every entry is guaranteed 32 bpp and the
# 256 px one is stored as PNG (ImageMagick picks bit depths on its own).
python3 - tarnovex.ico "${sizes[@]/#/tarnovex-}" <<'PY'
import struct
import sys
import zlib

out_name = sys.argv[1]
png_names = [n + ".png" for n in sys.argv[2:]]


def read_png_rgba(path):
    """Decode a non-interlaced 8-bit RGBA PNG into (width, height, rows)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if ctype == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif ctype == b"IDAT":
            idat += body
        elif ctype == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"{path}: expected 8-bit RGBA non-interlaced, got "
                 f"depth={depth} colour type={colour} interlace={interlace}")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev, off = [], bytearray(stride), 0
    for _ in range(height):
        ftype = raw[off]
        line = bytearray(raw[off + 1:off + 1 + stride])
        off += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            elif ftype != 0:
                sys.exit(f"{path}: bad PNG filter type {ftype}")
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def dib_from_rgba(width, height, rows):
    """32 bpp BGRA DIB, bottom-up, followed by the 1 bpp AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        mrow = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                mrow[x >> 3] |= 0x80 >> (x & 7)
        mask += mrow
    return header + bytes(pixels) + bytes(mask)


images = []
for name in png_names:
    w, h, rows = read_png_rgba(name)
    if w != h:
        sys.exit(f"{name}: icon must be square, got {w}x{h}")
    if w >= 256:
        payload = open(name, "rb").read()
    else:
        payload = dib_from_rgba(w, h, rows)
    images.append((w, payload))

count = len(images)
offset = 6 + 16 * count
directory = struct.pack("<HHH", 0, 1, count)
blobs = b""
for size, payload in images:
    dim = 0 if size >= 256 else size
    directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32,
                             len(payload), offset)
    offset += len(payload)
    blobs += payload

with open(out_name, "wb") as fh:
    fh.write(directory + blobs)
PY

echo "wrote: ${sizes[*]/#/tarnovex-} (.png) and tarnovex.ico"
