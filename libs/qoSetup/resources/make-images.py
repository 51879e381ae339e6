#!/usr/bin/env python3
"""make-images.py <folder>: writes the setup wizard's images as PNG files.

The pictures are our own, drawn here from simple shapes: the banner
("yarlconnectbanner"), the initial page's picture ("setupImg"), the
backgrounds of the styled buttons ("bluebtnbg", "whitebtnbg",
"graybtnbg"), the twelve frames of the spinner ("spinner00" to
"spinner11"), the password field's eye ("eyeOpen" while the text shows,
"eyeClosed" while it is hidden), the information frame's success and
error icons ("infoframe_success", "infoframe_error"), the message boxes'
status icons ("statusError", "statusInfo", "statusQuestion",
"statusWarning") and the application's image, named after the program
("vuzovuvivovevada", shown by the about box), each also at double density
("<name>@2x", twice as wide and as high) for screens at scale 2: the same shapes sampled at the centres
of the finer pixels, so curves and edges come out sharp instead of
doubled.  Standard library only; each image is written only when its
bytes change, so a rebuild leaves the folder alone.
"""

import math
import os
import struct
import sys
import zlib

BLUE = (0x28, 0x8C, 0xF4, 255)
DARK_BLUE = (0x10, 0x4E, 0x9A, 255)
WHITE = (255, 255, 255, 255)
GRAY = (0xB4, 0xB8, 0xBE, 255)
BORDER = (0xC8, 0xCE, 0xD6, 255)
CLEAR = (0, 0, 0, 0)


def png(width, height, pixel, scale=1):
    """A PNG (8-bit RGBA) of pixel(x, y) -> (r, g, b, a), width x height
    points at `scale` pixels per point: pixel() takes a point's
    coordinates, here those of each pixel's centre."""
    raw = bytearray()
    for y in range(height * scale):
        raw.append(0)
        for x in range(width * scale):
            raw.extend(pixel((x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(
        b"IEND", b"")


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))


def banner(x, y, w=586, h=69):
    # A gradient band with three rising arcs at the right.
    colour = mix(DARK_BLUE, BLUE, x / (w - 1))
    for i, r in enumerate((18, 30, 42)):
        d = math.hypot(x - (w - 60), y - (h + 6))
        if abs(d - r) < 2.5:
            return mix(colour, WHITE, 0.35 + 0.2 * i)
    return colour


def setup_image(x, y, w=200, h=130):
    # A screen on a stand, with a down arrow on it.
    if 20 <= x < w - 20 and 10 <= y < h - 40:
        inner = 28 <= x < w - 28 and 18 <= y < h - 48
        if not inner:
            return DARK_BLUE
        cx, top = w // 2, 26
        if abs(x - cx) <= 6 and top <= y < top + 26:
            return WHITE
        if top + 26 <= y < top + 48 and abs(x - cx) <= (top + 48 - y):
            return WHITE
        return BLUE
    if abs(x - w // 2) <= 8 and h - 40 <= y < h - 16:
        return DARK_BLUE
    if abs(x - w // 2) <= 50 and h - 16 <= y < h - 8:
        return DARK_BLUE
    return CLEAR


def button(fill, border):
    def pixel(x, y, w=60, h=20, r=6):
        # A rounded rectangle; its caps stretch with the button.
        cx = min(max(x, r), w - 1 - r)
        cy = min(max(y, r), h - 1 - r)
        d = math.hypot(x - cx, y - cy)
        if d > r:
            return CLEAR
        return border if d > r - 1.2 else fill

    return pixel


def spinner(frame):
    def pixel(x, y, size=32):
        c = (size - 1) / 2
        d = math.hypot(x - c, y - c)
        if not 9 <= d <= 14:
            return CLEAR
        angle = (math.degrees(math.atan2(y - c, x - c)) + 90) % 360
        spoke = int(angle // 30)
        if abs(angle - (spoke * 30 + 15)) > 9:
            return CLEAR
        age = (frame - spoke) % 12
        return mix(BLUE, CLEAR, age / 12)

    return pixel


INK = (0x5A, 0x60, 0x6A, 255)
GREEN = (0x2E, 0xA0, 0x4A, 255)
RED = (0xD0, 0x34, 0x2C, 255)


def smooth(shape, samples=4):
    """The shape's pixel with its edges antialiased: the mean of samples x
    samples points spread over the pixel."""
    def pixel(x, y):
        total = [0, 0, 0, 0]
        for i in range(samples):
            for j in range(samples):
                colour = shape(x - 0.5 + (i + 0.5) / samples, y - 0.5 + (j + 0.5) / samples)
                # Premultiplied, so that clear samples do not darken.
                alpha = colour[3]
                for k in range(3):
                    total[k] += colour[k] * alpha
                total[3] += alpha
        if total[3] == 0:
            return CLEAR
        return tuple(round(total[k] / total[3]) for k in range(3)) + (round(total[3] / samples ** 2),)

    return pixel


def eye(open_):
    def shape(x, y, size=32.0):
        c = (size - 1) / 2
        u, v = x - c, y - c
        # The lids: two arcs meeting at the corners, a line 2 points wide.
        r, lift = 19.0, 9.0
        upper = math.hypot(u, v - (r - lift))
        lower = math.hypot(u, v + (r - lift))
        inside = upper < r and lower < r
        lid = inside and (upper > r - 2 or lower > r - 2)
        if not open_:
            # Closed: the lower lid only, with three lashes below it.
            if abs(lower - r) < 1 and v > 0:
                return INK
            for lx in (-7, 0, 7):
                if v > lift - 1 and abs(u - lx * (1 + (v - lift) / 8)) < 1 and v < lift + 5:
                    return INK
            return CLEAR
        if lid:
            return INK
        if inside and math.hypot(u, v) < 5.5:
            return INK
        return CLEAR

    return shape


def status_badge(fill, mark, size=32):
    """A disc of the fill with a white mark; the mark is drawn on a 32
    point square and scaled with the badge."""
    def shape(x, y):
        k = size / 32
        c = (size - 1) / 2
        u, v = (x - c) / k, (y - c) / k
        if math.hypot(u, v) > 15:
            return CLEAR
        return WHITE if mark(u, v) else fill

    return shape


def segment_distance(u, v, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - ax - t * dx, v - ay - t * dy)


def near_segment(u, v, ax, ay, bx, by, half):
    return segment_distance(u, v, ax, ay, bx, by) < half


def tick(u, v):
    # Two strokes 3.5 points wide: down to the bottom, then up to the right.
    return near_segment(u, v, -7, 0, -2, 6, 1.75) or near_segment(u, v, -2, 6, 8, -6, 1.75)


def exclamation(u, v):
    return (abs(u) < 1.75 and -9 <= v <= 3) or math.hypot(u, v - 7.5) < 2.2


def letter_i(u, v):
    # The dot, then the stem: an exclamation mark upside down.
    return exclamation(-u, -v)


def question(u, v):
    # A hook round the top, down to the middle, then the dot.
    d = math.hypot(u, v + 4)
    angle = math.degrees(math.atan2(v + 4, u))
    if abs(d - 5) < 1.75 and not 50 < angle <= 180:
        return True
    if math.hypot(u + 5, v + 4) < 1.75:
        return True
    end = (5 * math.cos(math.radians(50)), -4 + 5 * math.sin(math.radians(50)))
    if near_segment(u, v, end[0], end[1], 0, 3, 1.75) or near_segment(u, v, 0, 3, 0, 3.5, 1.75):
        return True
    return math.hypot(u, v - 8.5) < 2.2


AMBER = (0xF2, 0xA9, 0x00, 255)
DARK_INK = (0x3C, 0x2C, 0x00, 255)


def warning(x, y, size=64):
    # An amber triangle with rounded corners and a dark exclamation mark,
    # drawn on a 32 point square and scaled.
    k = size / 32
    c = (size - 1) / 2
    u, v = (x - c) / k, (y - c) / k
    corners = ((0.0, -14.5), (16.5, 13.5), (-16.5, 13.5))
    rounding = 2.5
    # Inside the triangle pulled in by the rounding, or near its edge.
    inside = True
    edge = float("inf")
    for i in range(3):
        ax, ay = corners[i]
        bx, by = corners[(i + 1) % 3]
        nx, ny = by - ay, ax - bx
        length = math.hypot(nx, ny)
        # Signed distance to the edge's line, positive outside.
        side = ((u - ax) * nx + (v - ay) * ny) / length
        if side > -rounding:
            inside = False
        edge = min(edge, side)
    if not inside:
        # Round the outline: within the rounding of the inner triangle.
        inner = []
        for i in range(3):
            ax, ay = corners[i]
            # Each corner moved towards the centroid.
            gx, gy = 0.0, (corners[0][1] + corners[1][1] + corners[2][1]) / 3
            dx, dy = gx - ax, gy - ay
            scale = rounding / math.hypot(dx, dy) * 2
            inner.append((ax + dx * scale, ay + dy * scale))
        best = min(segment_distance(u, v, *inner[i], *inner[(i + 1) % 3]) for i in range(3))
        if best >= rounding:
            return CLEAR
    mark = (abs(u) < 1.75 and -5.5 <= v <= 5) or math.hypot(u, v - 9) < 2.1
    return DARK_INK if mark else AMBER


def app_mark(x, y, size=96):
    # The application's mark: a blue rounded square with the banner's
    # three rings rising from its foot, and a dot at their centre.
    r = size * 0.2
    cx = min(max(x, r - 0.5), size - 0.5 - r)
    cy = min(max(y, r - 0.5), size - 0.5 - r)
    if math.hypot(x - cx, y - cy) > r:
        return CLEAR
    colour = mix(DARK_BLUE, BLUE, min(1.0, max(0.0, (x + (size - 1 - y)) / (2 * (size - 1)))))
    ox, oy = (size - 1) / 2, size * 0.72
    d = math.hypot(x - ox, y - oy)
    unit = size / 96
    if d < 6 * unit:
        return WHITE
    if y <= oy:
        for i, ring in enumerate((16, 28, 40)):
            if abs(d - ring * unit) < 3.5 * unit:
                return mix(colour, WHITE, 0.75 + 0.25 * i / 2)
    return colour


def images():
    shapes = [("yarlconnectbanner", 586, 69, banner), ("setupImg", 200, 130, setup_image),
              ("bluebtnbg", 60, 20, button(BLUE, DARK_BLUE)), ("whitebtnbg", 60, 20, button(WHITE, BORDER)),
              ("graybtnbg", 60, 20, button(GRAY, GRAY))]
    shapes += [("spinner%02d" % frame, 32, 32, spinner(frame)) for frame in range(12)]
    shapes += [("eyeOpen", 32, 32, smooth(eye(True))), ("eyeClosed", 32, 32, smooth(eye(False))),
               ("infoframe_success", 32, 32, smooth(status_badge(GREEN, tick))),
               ("infoframe_error", 32, 32, smooth(status_badge(RED, exclamation)))]
    # The message boxes' status icons, drawn 64 points square, and the
    # about box's image, named after the program, 96 points square.
    shapes += [("statusError", 64, 64, smooth(status_badge(RED, exclamation, 64))),
               ("statusInfo", 64, 64, smooth(status_badge(BLUE, letter_i, 64))),
               ("statusQuestion", 64, 64, smooth(status_badge(BLUE, question, 64))),
               ("statusWarning", 64, 64, smooth(warning)), ("vuzovuvivovevada", 96, 96, smooth(app_mark))]
    for name, width, height, pixel in shapes:
        yield name, png(width, height, pixel)
        yield name + "@2x", png(width, height, pixel, 2)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-images.py <folder>")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in images():
        path = os.path.join(folder, name + ".png")
        try:
            with open(path, "rb") as old:
                if old.read() == data:
                    continue
        except FileNotFoundError:
            pass
        with open(path + ".tmp", "wb") as out:
            out.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
