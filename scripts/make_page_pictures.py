#!/usr/bin/env python3
"""Draws the main page's built-in pictures into static/ (run from the repo root).

Each icon is a flat shape in the accent colour on a transparent 48 x 48
square, described on a 24-unit grid and smoothed by 4 x 4 supersampling. The
file names are the ones a receiver's theme may replace, so a theme's picture
of the same name is shown in place of these.
"""
import math
import os
import struct
import sys
import zlib

ACCENT = (0x0B, 0x6B, 0xCB)
SIZE = 48
SAMPLES = 4


def png(path, width, height, rows):
    """Writes RGBA rows (lists of 4-tuples) as a PNG."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path + ".tmp", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))
    os.replace(path + ".tmp", path)


# Shapes: functions of a point on the 24-unit grid, true inside.
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def frame(x0, y0, x1, y1, w=2):
    return diff(rect(x0, y0, x1, y1), rect(x0 + w, y0 + w, x1 - w, y1 - w))


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w=2):
    return diff(disc(cx, cy, r), disc(cx, cy, r - w))


def poly(*points):
    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def line(ax, ay, bx, by, w=2):
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length

    def inside(x, y):
        t = (x - ax) * ux + (y - ay) * uy
        return -w / 2 <= t <= length + w / 2 and abs((x - ax) * uy - (y - ay) * ux) <= w / 2
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def diff(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def right_of(shape, x0):
    return lambda x, y: x >= x0 and shape(x, y)


def screen():
    return union(frame(3, 4, 21, 16), rect(11, 16, 13, 19), rect(7, 19, 17, 21))


def speaker():
    return poly((3, 9), (7, 9), (12, 4), (12, 20), (7, 15), (3, 15))


def gear():
    teeth = []
    for k in range(8):
        a = k * math.pi / 4
        teeth.append(line(12 + 6 * math.cos(a), 12 + 6 * math.sin(a), 12 + 10 * math.cos(a), 12 + 10 * math.sin(a), 3.5))
    return diff(union(disc(12, 12, 7.5), *teeth), disc(12, 12, 3.2))


def arrow_down():
    return union(rect(11, 3, 13, 14), poly((6, 11), (18, 11), (12, 18)), rect(4, 19, 20, 21))


def wifi():
    cone = poly((12, 20), (-8, 0), (32, 0))
    arcs = union(ring(12, 20, 16, 2.5), ring(12, 20, 11, 2.5), ring(12, 20, 6, 2.5))
    return union(lambda x, y: cone(x, y) and arcs(x, y), disc(12, 20, 2))


ICONS = {
    # Function buttons.
    "main_mirror.png": union(screen(), rect(7, 8, 17, 12)),
    "main_extend.png": union(frame(1, 5, 12, 14), frame(12, 8, 23, 17), rect(16, 17, 18, 20), rect(13, 20, 21, 21.5)),
    "main_disconnect.png": union(diff(ring(12, 13, 9, 2.2), poly((12, 13), (6, 0), (18, 0))), rect(10.9, 2, 13.1, 12)),
    "main_music.png": union(disc(7, 18, 3), disc(17, 16, 3), rect(8.5, 5, 10, 18), rect(18.5, 3, 20, 16),
                            poly((8.5, 5), (20, 3), (20, 6.5), (8.5, 8.5))),
    "main_video.png": union(frame(2, 5, 22, 19), poly((10, 9), (16, 12), (10, 15))),
    "main_audio.png": union(speaker(), right_of(ring(12, 12, 5), 14), right_of(ring(12, 12, 9), 15)),
    "main_voldown.png": union(speaker(), rect(14, 11, 22, 13)),
    "main_volup.png": union(speaker(), rect(14, 11, 22, 13), rect(17, 8, 19, 16)),
    "main_quality.png": poly(*[(12 + (10 if k % 2 == 0 else 4.2) * math.sin(k * math.pi / 5),
                                 12.5 - (10 if k % 2 == 0 else 4.2) * math.cos(k * math.pi / 5)) for k in range(10)]),
    "main_setting.png": gear(),
    "main_update.png": arrow_down(),
    "main_preference.png": union(rect(3, 5, 21, 6.5), rect(3, 11.25, 21, 12.75), rect(3, 17.5, 21, 19),
                                 disc(8, 5.75, 2.5), disc(16, 12, 2.5), disc(10, 18.25, 2.5)),
    "main_fw_ota_on.png": diff(disc(12, 12, 10), union(rect(11, 7, 13, 17), poly((7, 11), (17, 11), (12, 5.5)))),
    # Device icons, by the kind of receiver.
    "device_tv.png": screen(),
    "device_projector.png": union(diff(rect(2, 8, 22, 18), disc(16, 13, 4)), ring(16, 13, 3, 1.5), rect(4, 18, 6, 20),
                                  rect(18, 18, 20, 20)),
    "device_box.png": union(frame(3, 8, 21, 18), disc(7, 13, 1.5), rect(11, 12, 18, 14)),
    "device_car.png": union(poly((2, 16), (4, 10), (7, 10), (9, 6), (16, 6), (19, 10), (22, 11), (22, 16)),
                            disc(7, 17, 3), disc(17, 17, 3)),
    "device_lite.png": union(frame(8, 10, 16, 21), diff(ring(12, 9, 6), rect(-9, 8, 40, 40))),
    "device_music.png": union(diff(rect(5, 2, 19, 22), union(disc(12, 15, 4.5), disc(12, 7, 2))), disc(12, 15, 2)),
    "device_wifi.png": wifi(),
    "device_USB.png": union(frame(5, 9, 19, 21), rect(8, 3, 16, 9), rect(9.5, 5, 11, 7), rect(13, 5, 14.5, 7)),
    "icon_wire.png": union(rect(8, 3, 16, 12), rect(9, 0, 10.5, 3), rect(13.5, 0, 15, 3), rect(11, 12, 13, 16),
                           line(12, 16, 12, 19), line(12, 19, 20, 23)),
}


def draw(shape):
    rows = []
    scale = 24 / SIZE
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            hits = sum(shape((px + (i + 0.5) / SAMPLES) * scale, (py + (j + 0.5) / SAMPLES) * scale)
                       for i in range(SAMPLES) for j in range(SAMPLES))
            row.append(ACCENT + (round(255 * hits / SAMPLES ** 2),))
        rows.append(row)
    return rows


def background():
    # A light wash from top to bottom, stretched over the page.
    top, bottom = (0xF7, 0xF9, 0xFC), (0xE3, 0xEC, 0xF6)
    height = 256
    rows = []
    for y in range(height):
        t = y / (height - 1)
        rows.append([tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)] * 8)
    return 8, height, rows


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "static"
    for name, shape in ICONS.items():
        png(os.path.join(folder, name), SIZE, SIZE, draw(shape))
    width, height, rows = background()
    png(os.path.join(folder, "main_background.png"), width, height, rows)


if __name__ == "__main__":
    main()
