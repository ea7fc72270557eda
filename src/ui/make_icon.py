#!/usr/bin/env python3
"""Writes lhpatch.ico: a 32 x 32 and a 16 x 16 picture, 16 colours and a mask.

The picture is drawn here pixel by pixel (a rounded blue square with a white
arrow pointing down into a tray). It has two colours and no partly transparent
pixel, so a 16-colour image with a transparency mask draws exactly as a 32-bit
one with alpha would, in a fifth of the bytes the installer carries. The icon
can be remade at any time:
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
    white = WHITE + (255,)
    if 13 <= fx < 19 and 6 <= fy < 17:
        return white  # arrow shaft
    if 17 <= fy < 23 and abs(fx - 16) < 23 - fy:
        return white  # arrow head
    if 24 <= fy < 27 and 7 <= fx < 25:
        return white  # tray
    return BLUE + (255,)


BLUE = (40, 90, 200)
WHITE = (255, 255, 255)
PALETTE = [(0, 0, 0), BLUE, WHITE] + [(0, 0, 0)] * 13  # index 0: under the mask


def image(n):
    xor_row = ((n * 4 + 31) // 32) * 4
    mask_row = ((n + 31) // 32) * 4
    xor, and_mask = b'', b''
    for y in reversed(range(n)):  # bottom-up
        indices, bits = [], 0
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            indices.append(PALETTE.index((r, g, b)) if a else 0)
            bits = bits << 1 | (0 if a else 1)
        row = bytes(indices[i] << 4 | indices[i + 1] for i in range(0, n, 2))
        xor += row.ljust(xor_row, b'\0')
        and_mask += (bits << (mask_row * 8 - n)).to_bytes(mask_row, 'big')
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, len(xor) + len(and_mask), 0, 0,
                         16, 0)
    return header + palette + xor + and_mask


def main():
    sizes = [32, 16]
    images = [image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
