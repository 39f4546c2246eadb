#!/usr/bin/env bash
# Fills the corpus directory $1 with a small GIF (colour table, comment, one image,
# trailer, bytes after it) and a small JPEG (APP0, a frame header, the scan).
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import struct, sys
out = sys.argv[1]
gif = b"GIF89a" + struct.pack("<HH", 64, 48) + bytes([0x81, 0, 0]) + b"\x10" * 12
gif += b"\x21\xFE\x07GIFLITE\x00"
gif += b"\x2C" + struct.pack("<HHHH", 0, 0, 64, 48) + b"\x00\x02\x04\x8C\x3B\x05\x01\x00;"
open(out + "/seed.gif", "wb").write(gif + b"trailing")
def seg(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload
jpeg = b"\xFF\xD8" + seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
jpeg += seg(0xC2, bytes([8]) + struct.pack(">HH", 48, 64) + bytes([3]) + b"\x01\x11\x00" * 3)
jpeg += seg(0xDA, b"\x01\x01\x00\x00\x3F\x00") + b"\x12\x34\xFF\x00\xFF\xD9"
open(out + "/seed.jpg", "wb").write(jpeg)
PY
