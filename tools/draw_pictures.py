#!/usr/bin/env python3
"""Draws the character's fifteen bitmaps and the program icon's one drawing, the SVG under
icons/hicolor/scalable; tools/render_icons.sh renders every PNG size of the icon from it.

The character is drawn once per variant (eyes open, closed or half closed; one of the
mouth shapes) by plain per-pixel tests, so edges are crisp and no colour near the
transparent magenta appears. Each overlay keeps, inside its own area, the pixels of its
variant where the whole character is drawn, so composing an overlay over MICFULL gives
exactly that variant. Only the Python standard library is used.

Usage: draw_pictures.py [RESOURCES_DIR]   (default: resources/ beside this folder)
"""

import math
import os
import struct
import sys

SIZE = 128
APP_ID = "io.github.talvira.Talvira"  # the installed icon's name
MAGENTA = (255, 0, 255)

HEAD_FILL = (112, 92, 220)      # blue-violet
HEAD_GRILLE = (84, 66, 182)
HEAD_SHINE = (156, 142, 240)
HEAD_OUTLINE = (40, 28, 104)
EYE_WHITE = (255, 255, 255)
EYE_DARK = (20, 18, 40)
LID = (88, 70, 190)
LIP = (196, 40, 62)
MOUTH_INSIDE = (62, 8, 22)
TEETH = (246, 246, 238)
TONGUE = (232, 108, 132)
STAND = (0, 0, 0)
STAND_SHINE = (58, 58, 64)

# The whole head and the stand (pixel centres, both ends inside).
HEAD_CX, HEAD_CY, HEAD_RX, HEAD_RY = 58.0, 58.0, 30.5, 41.5
EYES = ((47.0, 40.0), (69.0, 40.0))
EYE_RX, EYE_RY = 7.5, 6.5
MOUTH_CX, MOUTH_CY = 58.0, 79.0

# The overlays' areas: columns and rows, both ends included.
AREAS = {
    "MICFULL": (28, 88, 17, 127),
    "MIC2": (35, 87, 56, 99),
    "MIC3": (34, 82, 58, 94),
    "MIC4": (33, 82, 59, 93),
    "MIC5": (34, 81, 58, 95),
    "MIC6": (35, 80, 58, 93),
    "MIC7": (34, 85, 60, 93),
    "MIC8": (33, 80, 59, 96),
    "MIC9": (34, 87, 65, 94),
    "MIC10": (33, 79, 62, 96),
    "MIC11": (33, 86, 60, 96),
    "MIC12": (34, 87, 63, 97),
    "MIC13": (33, 87, 62, 100),
    "MICEYECLOSED": (36, 79, 33, 47),
    "MICEYENARROW": (36, 77, 33, 49),
}

# Mouth shapes: an opening of half-width rx and half-height ry inside a lip ring, with the
# rows of upper and lower teeth showing and whether the tongue shows.
MOUTHS = {
    "MIC2": dict(rx=4, ry=5),                                  # small dark O
    "MIC3": dict(rx=7, ry=8),                                  # larger dark O
    "MIC4": dict(rx=16, ry=3.5, upper=2.5, lower=2),           # wide thin opening, teeth
    "MIC5": dict(rx=14, ry=7, upper=3, lower=2.5),             # open wide, lips and teeth
    "MIC6": dict(rx=18, ry=9, upper=3, tongue=True),           # widest, teeth and tongue
    "MIC7": dict(rx=8, ry=4.5, upper=2.5),                     # small oval, teeth
    "MIC8": dict(rx=5, ry=8, upper=3),                         # narrow oval, teeth
    "MIC9": dict(rx=14, ry=2, slit=True),                      # thin slit, teeth
    "MIC10": dict(rx=13, ry=10, halfmoon=True),                # half-moon, flat upper lip
    "MIC11": dict(rx=13, ry=7, tongue=True),                   # open oval, wide
    "MIC12": dict(rx=11, ry=10, tongue=True),                  # open oval, taller
    "MIC13": dict(rx=10, ry=13, tongue=True),                  # open oval, tallest
}


def ellipse(x, y, cx, cy, rx, ry):
    """<= 1 inside the ellipse."""
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2


def head_pixel(x, y):
    if ellipse(x, y, HEAD_CX, HEAD_CY, HEAD_RX, HEAD_RY) > 1:
        return None
    if ellipse(x, y, HEAD_CX, HEAD_CY, HEAD_RX - 2.2, HEAD_RY - 2.2) > 1:
        return HEAD_OUTLINE
    # A shine on the upper left of the dome.
    if ellipse(x, y, 44, 27, 7, 4.5) <= 1 and ellipse(x, y, 46, 29, 6, 4) > 1:
        return HEAD_SHINE
    # The grille: a diagonal mesh over the whole head.
    if (x + y) % 7 == 0 or (x - y) % 7 == 0:
        return HEAD_GRILLE
    return HEAD_FILL


def stand_pixel(x, y):
    if 54 <= x <= 62 and 100 <= y <= 117:
        return STAND_SHINE if x == 56 else STAND
    if ellipse(x, y, 58, 122, 24.4, 5.6) <= 1:
        return STAND_SHINE if (y == 119 and 44 <= x <= 70) else STAND
    return None


def eye_pixel(x, y, state):
    for cx, cy in EYES:
        if state == "closed":
            # A lid line curving down, with three lashes under it.
            if abs(x - cx) <= 7.5:
                curve = cy + 2.5 * (1 - ((x - cx) / 7.5) ** 2)
                if abs(y - curve) <= 1.0:
                    return EYE_DARK
                for lx in (-4, 0, 4):
                    if x == cx + lx and curve + 1 < y <= curve + 4:
                        return EYE_DARK
            continue
        e = ellipse(x, y, cx, cy, EYE_RX, EYE_RY)
        if e > 1:
            continue
        inner = ellipse(x, y, cx, cy, EYE_RX - 1.3, EYE_RY - 1.3) <= 1
        if state == "narrow":
            lid_edge = cy
            if y < lid_edge - 0.5:
                return LID if inner else EYE_DARK
            if abs(y - lid_edge) <= 0.5 or not inner:
                return EYE_DARK
            if ellipse(x, y, cx + 1, cy + 1, 3, 3) <= 1:
                return EYE_DARK
            # Half-closed eyes carry a second edge below the pupil so they read as narrowed.
            if y >= cy + EYE_RY - 1.5:
                return EYE_DARK
            return EYE_WHITE
        if not inner:
            return EYE_DARK
        if (x, y) == (cx, cy - 1) or (x, y) == (cx - 1, cy - 1):
            return EYE_WHITE
        if ellipse(x, y, cx + 1, cy + 1, 3.2, 3.2) <= 1:
            return EYE_DARK
        return EYE_WHITE
    return None


def mouth_pixel(x, y, name):
    cx, cy = MOUTH_CX, MOUTH_CY
    if name is None:
        # The resting mouth: a closed smile, part of a circle, with small corners.
        d = math.hypot(x - cx, y - (cy - 19))
        if abs(x - cx) <= 12.5 and y >= cy - 4 and abs(d - 19) <= 1.5:
            return LIP
        for sx in (-1, 1):
            if abs(x - (cx + sx * 14)) <= 0.6 and cy - 6 <= y <= cy - 3:
                return LIP
        return None
    m = MOUTHS[name]
    rx, ry = m["rx"], m["ry"]
    if m.get("halfmoon"):
        top = cy - 4
        if y < top - 2 or ellipse(x, y, cx, top, rx + 2, ry + 2) > 1:
            return None
        if y < top + 0.5 or ellipse(x, y, cx, top, rx, ry) > 1:
            return LIP
        if y <= top + 2.5 and abs(x - cx) <= rx - 3:
            return TEETH
        return MOUTH_INSIDE
    if ellipse(x, y, cx, cy, rx + 2, ry + 2) > 1:
        return None
    if ellipse(x, y, cx, cy, rx, ry) > 1:
        return LIP
    if m.get("slit"):
        return MOUTH_INSIDE if abs(y - cy) < 0.5 or abs(x - cx) % 4 == 0 else TEETH
    if m.get("upper") and y < cy - ry + m["upper"]:
        return TEETH
    if m.get("lower") and y > cy + ry - m["lower"]:
        return TEETH
    if m.get("tongue") and ellipse(x, y, cx, cy + ry, rx * 0.65, ry * 0.6) <= 1:
        return TONGUE
    return MOUTH_INSIDE


def character(eyes="open", mouth=None):
    img = [[MAGENTA] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            c = stand_pixel(x, y)
            h = head_pixel(x, y)
            if h is not None:
                c = h
                if y < 100:
                    c = eye_pixel(x, y, eyes) or c
                    c = mouth_pixel(x, y, mouth) or c
            if c is not None:
                img[y][x] = c
    return img


def overlay(variant, full, area):
    x0, x1, y0, y1 = area
    out = [[MAGENTA] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            inside = x0 <= x <= x1 and y0 <= y <= y1
            if inside and full[y][x] != MAGENTA:
                out[y][x] = variant[y][x]
            elif variant[y][x] != full[y][x]:
                raise SystemExit(f"variant differs from the whole character outside its area at {x},{y}")
    return out


def write_bmp(path, img):
    row_bytes = SIZE * 3  # 384, already a multiple of four
    pixels = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        for r, g, b in img[y]:
            pixels += bytes((b, g, r))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, row_bytes * SIZE, 3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


# The program icon: an open mouth, red lips around a grey inside, on a 32 by 32 grid whose
# pixel centres are the integers, written as the SVG that every PNG size is rendered from.
ICON_PALETTE = [(0, 0, 0), (110, 0, 10), (214, 30, 36), (250, 120, 120), (136, 136, 136),
                (88, 88, 88), (176, 176, 176)]
ICON_CX, ICON_CY = 15.5, 16.0
ICON_OUTER = (15.2, 11.0)   # the lips' dark edge
ICON_LIPS = (14.0, 9.8)     # the lips
ICON_INNER = (11.2, 6.8)    # the lips' dark inner edge
ICON_MOUTH = (10.0, 5.6)    # the open mouth
ICON_THROAT = (0.0, 1.0, 6.0, 3.0)        # offset and radii of the dark throat
ICON_SHINE = (-4.0, -7.5, 4.0, 1.4)       # offset and radii of the shine on the upper lip
ICON_UPPER_BAND = -4.0      # inside the mouth, rows above cy + this are the light upper teeth


def write_icon_svg(path):
    """The same shapes as vector ellipses, in the 32-unit grid (pixel edges at integers)."""
    def hexc(index):
        return "#%02x%02x%02x" % ICON_PALETTE[index]

    cx, cy = ICON_CX + 0.5, ICON_CY + 0.5

    def shape(dx, dy, rx, ry, index, extra=""):
        return (f'  <ellipse cx="{cx + dx:g}" cy="{cy + dy:g}" rx="{rx:g}" ry="{ry:g}" '
                f'fill="{hexc(index)}"{extra}/>\n')

    band = cy + ICON_UPPER_BAND
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">\n'
           '  <defs>\n'
           f'    <clipPath id="above"><rect x="0" y="0" width="32" height="{band:g}"/></clipPath>\n'
           f'    <clipPath id="lips"><ellipse cx="{cx:g}" cy="{cy:g}" rx="{ICON_LIPS[0]:g}" ry="{ICON_LIPS[1]:g}"/></clipPath>\n'
           f'    <clipPath id="mouth"><ellipse cx="{cx:g}" cy="{cy:g}" rx="{ICON_MOUTH[0]:g}" ry="{ICON_MOUTH[1]:g}"/></clipPath>\n'
           '  </defs>\n')
    svg += shape(0, 0, *ICON_OUTER, 1)
    svg += shape(0, 0, *ICON_LIPS, 2)
    svg += '  <g clip-path="url(#lips)">\n  '
    svg += shape(*ICON_SHINE, 3, ' clip-path="url(#above)"')
    svg += '  </g>\n'
    svg += shape(0, 0, *ICON_INNER, 1)
    svg += shape(0, 0, *ICON_MOUTH, 4)
    svg += '  <g clip-path="url(#mouth)">\n  '
    svg += shape(*ICON_THROAT, 5)
    svg += f'    <rect x="0" y="0" width="32" height="{band:g}" fill="{hexc(6)}"/>\n  </g>\n'
    svg += '</svg>\n'
    with open(path, "w") as f:
        f.write(svg)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    bitmaps = os.path.join(resources, "bitmaps")
    icons = os.path.join(resources, "icons")
    os.makedirs(bitmaps, exist_ok=True)
    os.makedirs(icons, exist_ok=True)

    full = character()
    write_bmp(os.path.join(bitmaps, "MICFULL.bmp"), full)
    for name in MOUTHS:
        write_bmp(os.path.join(bitmaps, name + ".bmp"), overlay(character(mouth=name), full, AREAS[name]))
    write_bmp(os.path.join(bitmaps, "MICEYECLOSED.bmp"),
              overlay(character(eyes="closed"), full, AREAS["MICEYECLOSED"]))
    write_bmp(os.path.join(bitmaps, "MICEYENARROW.bmp"),
              overlay(character(eyes="narrow"), full, AREAS["MICEYENARROW"]))
    folder = os.path.join(icons, "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    write_icon_svg(os.path.join(folder, APP_ID + ".svg"))


if __name__ == "__main__":
    main()
