#!/usr/bin/env python3
"""Draws the window's pictures for the Windows resource script: icons 128, 131 and 135, the logo
(bitmap 140) and the header check boxes (bitmap 137). The files are committed; run this again
only to change a picture:  packaging/windows/art/make_art.py src/ui/res
The Linux desktop icon (the window's icon as hicolor PNGs and SVG):
    packaging/windows/art/make_art.py --hicolor packaging/linux/icons
"""
import math
import struct
import sys
import zlib
from pathlib import Path

INK = (30, 60, 110)
ACCENT = (0, 140, 200)
MAGENTA = (255, 0, 255)
SAMPLES = 4  # per pixel side: shapes are anti-aliased by coverage


class Canvas:
    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        fill = (*background, 1.0) if background else (0, 0, 0, 0.0)
        self.px = [[list(fill) for _ in range(w)] for _ in range(h)]

    def fill(self, inside, color):
        """inside(x, y) in pixel coordinates; composited over what is there."""
        for j in range(self.h):
            for i in range(self.w):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(i + (sx + 0.5) / SAMPLES, j + (sy + 0.5) / SAMPLES):
                            hits += 1
                if not hits:
                    continue
                a = hits / (SAMPLES * SAMPLES)
                p = self.px[j][i]
                out_a = a + p[3] * (1 - a)
                for k in range(3):
                    p[k] = (color[k] * a + p[k] * p[3] * (1 - a)) / out_a
                p[3] = out_a

    def rgba(self, x, y):
        p = self.px[y][x]
        return tuple(int(round(v)) for v in p[:3]) + (int(round(p[3] * 255)),)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def frame(x0, y0, x1, y1, t):
    outer, inner = rect(x0, y0, x1, y1), rect(x0 + t, y0 + t, x1 - t, y1 - t)
    return lambda x, y: outer(x, y) and not inner(x, y)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, t):
    return lambda x, y: (r - t) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= width / 2

    return inside


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def draw_adapter(c, s):
    # A network card with its connector.
    card = (s * 0.05, s * 0.3, s * 0.95, s * 0.75)
    for i in range(4):
        x = card[0] + (card[2] - card[0]) * (0.15 + i * 0.18)
        c.fill(rect(x, card[3], x + (card[2] - card[0]) * 0.1, card[3] + s * 0.12), (220, 190, 60))
    c.fill(rect(*card), (60, 150, 90))
    c.fill(frame(*card, max(1.0, s / 24)), INK)
    w, h = card[2] - card[0], card[3] - card[1]
    c.fill(rect(card[2] - w * 0.3, card[1] + h * 0.2, card[2] - w * 0.08, card[1] + h * 0.8), (200, 200, 200))


def draw_network(c, s):
    # Three nodes joined to a hub.
    hub = (s / 2, s / 2)
    nodes = [(s * 0.2, s * 0.25), (s * 0.8, s * 0.25), (s / 2, s * 0.85)]
    for n in nodes:
        c.fill(segment(*hub, *n, max(1.0, s / 16)), INK)
    r = s * 0.13
    for n in nodes:
        c.fill(disc(*n, r), ACCENT)
        c.fill(ring(*n, r, max(1.0, s / 24)), INK)
    c.fill(disc(*hub, r * 1.2), (250, 250, 250))
    c.fill(ring(*hub, r * 1.2, max(1.0, s / 24)), INK)


def device_shapes(s):
    """A rack unit with a display and two knobs, as (shape, arguments, colour): the window's icon
    and the desktop's, drawn into pixels and written as SVG from the same list."""
    box = (s * 0.05, s * 0.25, s * 0.95, s * 0.75)
    w, h = box[2] - box[0], box[3] - box[1]
    t = max(1.0, s / 24)
    r = h * 0.18
    return [
        ("rounded", (*box, s / 16), INK),
        ("rounded", (box[0] + t, box[1] + t, box[2] - t, box[3] - t, s / 20), (70, 70, 80)),
        ("rect", (box[0] + w * 0.1, box[1] + h * 0.25, box[0] + w * 0.45, box[1] + h * 0.75), (120, 220, 120)),
    ] + [("disc", (box[0] + w * fx, box[1] + h / 2, r), (220, 220, 220)) for fx in (0.65, 0.85)]


SHAPES = {"rect": rect, "rounded": rounded, "disc": disc}


def draw_device(c, s):
    for shape, args, color in device_shapes(s):
        c.fill(SHAPES[shape](*args), color)


def device_svg(s):
    def hexcolor(color):
        return "#%02x%02x%02x" % color

    def element(shape, args, color):
        fill = hexcolor(color)
        if shape == "disc":
            return '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (*args, fill)
        x0, y0, x1, y1 = args[:4]
        radius = ' rx="%g"' % args[4] if shape == "rounded" else ""
        return '<rect x="%g" y="%g" width="%g" height="%g"%s fill="%s"/>' % (x0, y0, x1 - x0, y1 - y0, radius, fill)

    body = "\n".join("  " + element(*shape) for shape in device_shapes(s))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n</svg>\n'
            % (s, s, s, s, body))


# 5 x 7 capitals, enough for the maker's name.
GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
}


def draw_logo(c):
    c.fill(rounded(0, 0, c.w, c.h, 3), INK)
    name = "VELMORIN"
    scale = 2
    width = (len(name) * 6 - 1) * scale
    x0, y0 = (c.w - width) // 2, (c.h - 7 * scale) // 2
    for k, letter in enumerate(name):
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    x = x0 + (k * 6 + col) * scale
                    y = y0 + row * scale
                    c.fill(rect(x, y, x + scale, y + scale), (255, 255, 255))


def draw_check_images(c):
    # 0 blank, 1 an unticked box, 2 a ticked box; magenta is transparent.
    for image in (1, 2):
        x = image * 16
        c.fill(rect(x + 1, 1, x + 15, 15), (80, 80, 80))
        c.fill(rect(x + 2, 2, x + 14, 14), (255, 255, 255))
    c.fill(segment(32 + 4.5, 8.5, 32 + 7, 11.5, 2.2), (0, 0, 0))
    c.fill(segment(32 + 7, 11.5, 32 + 12, 4.5, 2.2), (0, 0, 0))


def opaque(c, background):
    """Flattens onto a solid colour (bitmaps have no alpha); hard edges on magenta so that
    the transparent colour is never blended into the picture."""
    for row in c.px:
        for p in row:
            if background == MAGENTA:
                if p[3] < 0.5:
                    p[:] = [*MAGENTA, 1.0]
                else:
                    p[3] = 1.0
            else:
                for k in range(3):
                    p[k] = p[k] * p[3] + background[k] * (1 - p[3])
                p[3] = 1.0


def bmp_bytes(c):
    stride = (c.w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(c.h - 1, -1, -1):
        row = bytearray()
        for x in range(c.w):
            r, g, b, _ = c.rgba(x, y)
            row += bytes((b, g, r))
        pixels += row + bytes(stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def png_bytes(c):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for y in range(c.h):
        raw.append(0)
        for x in range(c.w):
            raw += bytes(c.rgba(x, y))
    header = struct.pack(">IIBBBBB", c.w, c.h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def write_hicolor(out):
    """The desktop's icon theme folders: PNGs of the window's icon and its SVG."""
    for s in (16, 32, 48, 64, 128, 256):
        c = Canvas(s, s)
        draw_device(c, s)
        folder = out / f"{s}x{s}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "corvalinta-updater.png").write_bytes(png_bytes(c))
    folder = out / "scalable" / "apps"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "corvalinta-updater.svg").write_text(device_svg(48))


def ico_bytes(images):
    blobs = []
    for c in images:
        xor = bytearray()
        mask_stride = ((c.w + 31) // 32) * 4
        mask = bytearray()
        for y in range(c.h - 1, -1, -1):
            bits = bytearray(mask_stride)
            for x in range(c.w):
                r, g, b, a = c.rgba(x, y)
                xor += bytes((b, g, r, a))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blobs.append(info + xor + mask)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--hicolor":
        write_hicolor(Path(sys.argv[2]))
        return
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "src/ui/res")
    out.mkdir(parents=True, exist_ok=True)
    for name, draw in (("adapter", draw_adapter), ("network", draw_network), ("device", draw_device)):
        sizes = []
        for s in (16, 32):
            c = Canvas(s, s)
            draw(c, s)
            sizes.append(c)
        (out / f"{name}.ico").write_bytes(ico_bytes(sizes))
    # The static's 68 x 19 dialog units at the template's font.
    logo = Canvas(102, 31)
    draw_logo(logo)
    opaque(logo, (240, 240, 240))
    (out / "logo.bmp").write_bytes(bmp_bytes(logo))
    checks = Canvas(48, 16)
    draw_check_images(checks)
    opaque(checks, MAGENTA)
    (out / "checkboxes.bmp").write_bytes(bmp_bytes(checks))


if __name__ == "__main__":
    main()
