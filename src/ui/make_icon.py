#!/usr/bin/env python3
"""Writes lhpatch.ico: a 32 x 32 and a 16 x 16 picture, 32-bit with alpha.

The picture is drawn here pixel by pixel (a rounded blue square with a white
arrow pointing down into a tray), so the icon can be remade at any time:
    python3 src/ui/make_icon.py src/ui/lhpatch.ico
"""
import struct
import sys


def pixel(x, y, n):
    s = n / 32.0
    fx, fy = (x + 0.5) / s, (y + 0.5) / s  # coordinates on a 32 x 32 grid
    r = 6
    cx = min(max(fx, r), 32 - r)
    cy = min(max(fy, r), 32 - r)
    if (fx - cx) ** 2 + (fy - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    white = (255, 255, 255, 255)
    if 13 <= fx < 19 and 6 <= fy < 17:
        return white  # arrow shaft
    if 17 <= fy < 23 and abs(fx - 16) < 23 - fy:
        return white  # arrow head
    if 24 <= fy < 27 and 7 <= fx < 25:
        return white  # tray
    return (40, 90, 200, 255)


def image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            rows.append(struct.pack('<BBBB', b, g, r, a))
    xor = b''.join(rows)
    mask_row = ((n + 31) // 32) * 4
    and_mask = bytes(mask_row * n)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main():
    sizes = [32, 16]
    images = [image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
