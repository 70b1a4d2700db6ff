#!/usr/bin/env python3
"""Writes qrcode.jpg into the main window's description as img1's Picture.Data: a length
byte and the graphic class name TJPEGImage, the file's size (32-bit little-endian), then
the file's bytes, as hex lines. Run it after make-qrcode.sh."""
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
form = here.parent / "forms" / "RAID.dfm"
jpeg = (here / "qrcode.jpg").read_bytes()
data = bytes([10]) + b"TJPEGImage" + len(jpeg).to_bytes(4, "little") + jpeg

indent = " " * 12
hexed = data.hex().upper()
lines = "\n".join(indent + hexed[i:i + 64] for i in range(0, len(hexed), 64))
text = form.read_text(encoding="utf-8")
text, count = re.subn(r"(Picture\.Data = \{\n)(.*?)(\n\s*\})", lambda m: m.group(1) + lines + m.group(3),
                      text, count=1, flags=re.S)
if count != 1:
    raise SystemExit("embed-in-form: no Picture.Data block in " + str(form))
form.write_text(text, encoding="utf-8")
