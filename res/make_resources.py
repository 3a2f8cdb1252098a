#!/usr/bin/env python3
"""Remakes the binary resources of res/: the smiling face, the application icon and the
placeholder firmware job. Deterministic: the same files come out on every run."""
import hashlib
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

FACE_W, FACE_H = 52, 51
GREY, YELLOW, BLACK, DARK_YELLOW = (0xC0, 0xC0, 0xC0), (0xFF, 0xE0, 0x20), (0, 0, 0), (0xC8, 0xA0, 0x00)

FIRMWARE_SIZE = 327730
FIRMWARE_HEADER = b"\x1b%-12345X@PJL ENTER LANGUAGE=ACL\r\n"


def face_pixel(x, y, w, h):
    """Colour of one pixel of a smiling face centred in a w x h picture (y grows downward)."""
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    r = min(w, h) / 2.0 - 1.5
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    if d > r:
        return GREY
    if d > r - 1.5:
        return BLACK
    for ex in (-r * 0.35, r * 0.35):                      # eyes
        if math.hypot(dx - ex, dy + r * 0.3) <= r * 0.12:
            return BLACK
    if dy > r * 0.05 and abs(math.hypot(dx, dy + r * 0.15) - r * 0.55) <= r * 0.06:
        return BLACK                                     # the smile, lower half of a ring
    if d > r - 3:
        return DARK_YELLOW
    return YELLOW


def bitmap():
    palette = [GREY, YELLOW, BLACK, DARK_YELLOW] + [(0, 0, 0)] * 252
    index = {c: i for i, c in enumerate(palette[:4])}
    stride = (FACE_W + 3) & ~3
    rows = []
    for y in range(FACE_H - 1, -1, -1):                  # bottom-up
        row = bytes(index[face_pixel(x, y, FACE_W, FACE_H)] for x in range(FACE_W))
        rows.append(row + b"\0" * (stride - FACE_W))
    pixels = b"".join(rows)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, FACE_W, FACE_H, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + pal + pixels


def icon():
    size = 32
    xor = b""
    for y in range(size - 1, -1, -1):                    # bottom-up, 24 bpp BGR, rows of 96 bytes
        for x in range(size):
            r, g, b = face_pixel(x, y, size, size)
            xor += bytes((b, g, r))
    mask = b""
    for y in range(size - 1, -1, -1):                    # 1 bit per pixel, set where transparent
        bits = 0
        for x in range(size):
            if face_pixel(x, y, size, size) == GREY:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 6 + 16)
    return head + entry + image


def firmware():
    """The fixed PJL opening, then a SHA-256 counter stream as stand-in printer data."""
    body = bytearray()
    counter = 0
    need = FIRMWARE_SIZE - len(FIRMWARE_HEADER)
    while len(body) < need:
        body += hashlib.sha256(b"placeholder firmware %d" % counter).digest()
        counter += 1
    return FIRMWARE_HEADER + bytes(body[:need])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    for name, data in (("face_smile.bmp", bitmap()), ("app.ico", icon()), ("firmware.bin", firmware())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
