#!/usr/bin/env bash
# Regenerates qrcode.jpg, the vendor contact picture shown by the program:
# the caption 微信 (WeChat) above a QR code carrying the vendor's contact
# line. Layout of the 140 x 140 picture:
#
#   rows   0..23   caption, centred, WenQuanYi Micro Hei
#   rows  24..139  QR code: version 2 (25 x 25 modules) plus a 2 module
#                  white border = 29 modules at 4 px each = 116 px, centred
#                  horizontally (12 px white either side)
#
# Whole-pixel modules keep the code sharp after JPEG compression.
#
# The file itself is written as a plain baseline JFIF 1.01 colour JPEG at
# 120 dpi with a small EXIF block; tests/declarations/check-declarations.sh
# checks those markers.
#
# Needs: qrencode, ImageMagick 6 or 7, exiftool (libimage-exiftool-perl),
# fontconfig with fonts-wqy-microhei. The project build does not run this;
# the output is committed. Safe to run again: the output is rewritten.
set -euo pipefail
cd "$(dirname "$0")"

text='Quenlor tel:12345678900'
caption='微信'
out=qrcode.jpg

die() { echo "make-qrcode.sh: $*" >&2; exit 1; }

command -v qrencode >/dev/null || die "qrencode not found (apt-get install qrencode)"
command -v exiftool >/dev/null || die "exiftool not found (apt-get install libimage-exiftool-perl)"
if command -v magick >/dev/null; then
    im=(magick)
elif command -v convert-im6.q16 >/dev/null; then
    im=(convert-im6.q16)
else
    command -v convert >/dev/null || die "ImageMagick not found (apt-get install imagemagick)"
    im=(convert)
fi

# Locate the CJK font through fontconfig rather than by a fixed path.
font=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei:style=Regular' 2>/dev/null || true)
case "$font" in
    *wqy-microhei*) ;;
    *) die "WenQuanYi Micro Hei not found (apt-get install fonts-wqy-microhei)" ;;
esac

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Version 2 at level Q holds the text (letters in byte mode, the phone
# number in numeric mode); --symversion=2 pins the size so the
# layout above stays exact.
qrencode --level=Q --symversion=2 --size=4 --margin=2 \
    --output="$tmp/qr.png" -- "$text"

qr_size=$("${im[@]}" "$tmp/qr.png" -format '%wx%h' info:)
[ "$qr_size" = "116x116" ] || die "unexpected QR code size $qr_size (wanted 116x116)"

"${im[@]}" -size 140x140 xc:white \
    \( -background white -fill '#1a1a1a' -font "$font" -pointsize 17 \
       -gravity center -size 140x24 "label:$caption" \) \
    -gravity north -geometry +0+0 -composite \
    \( "$tmp/qr.png" -colorspace sRGB \) \
    -gravity north -geometry +0+24 -composite \
    -strip \
    -colorspace sRGB -type TrueColor \
    -sampling-factor 1x1 -interlace none \
    -units PixelsPerInch -density 120 \
    -quality 90 \
    "jpeg:$tmp/out.jpg"

# ImageMagick writes the JFIF APP0 itself; exiftool adds the EXIF APP1
# after it. No dates go in, so reruns give the same bytes.
exiftool -quiet -overwrite_original \
    -EXIF:ImageDescription="WeChat: $text" \
    -EXIF:Artist=Quenlor \
    -EXIF:Copyright=Quenlor \
    -EXIF:Software=Tarnovex \
    -EXIF:XResolution=120 -EXIF:YResolution=120 -EXIF:ResolutionUnit=inches \
    "$tmp/out.jpg"

mv "$tmp/out.jpg" "$out"
echo "wrote $out ($(wc -c <"$out") bytes)"
