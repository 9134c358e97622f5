#!/usr/bin/python3
"""Renders Resources/VelmoraIcon.png, the desktop icon of the standalone app.

The chrome "V" of the wordmark (VelmoraMetalLogo.png) on the editor's dark
violet panel, a rounded square with a thin accent rim, 256 x 256 RGBA; the
corners are transparent. Built from the logo rather than drawn anew, so the
icon changes with the wordmark: remake it after running make_logo.py.

Needs Debian's python3-pil and python3-numpy. Run it with the system
interpreter:  /usr/bin/python3 Resources/make_icon.py
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw

SIZE = 256
SUPERSAMPLE = 4

# The editor's colours: the panel and the accent.
PANEL = (0x11, 0x0A, 0x19)
ACCENT = (0xA3, 0x4A, 0xFF)

CORNER_RADIUS = 44
RIM_WIDTH = 5
RIM_OPACITY = 0.85

# The "V" in the logo with its glow, stopping short of the glow of the "E".
V_LEFT, V_TOP, V_RIGHT, V_BOTTOM = 100, 328, 312, 666
V_HEIGHT = 176  # on the icon, glow included

# The editor's key: 4 and below is background, 36 and above is lettering.
KEY_BLACK, KEY_SLOPE = 4, 8


def rounded_square(size, radius, inset=0):
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).rounded_rectangle(
        (inset, inset, size - 1 - inset, size - 1 - inset), radius=max(radius - inset, 0), fill=255)
    return mask


def panel():
    """The panel with its rim, drawn large and shrunk so the curves are smooth."""
    big = SIZE * SUPERSAMPLE
    outer = rounded_square(big, CORNER_RADIUS * SUPERSAMPLE)
    inner = rounded_square(big, CORNER_RADIUS * SUPERSAMPLE, RIM_WIDTH * SUPERSAMPLE)

    outer_a = np.asarray(outer, dtype=np.float32) / 255.0
    inner_a = np.asarray(inner, dtype=np.float32) / 255.0
    rim = (outer_a - inner_a) * RIM_OPACITY

    rgb = np.empty((big, big, 3), dtype=np.float32)
    rgb[:] = PANEL
    rgb = rgb * (1.0 - rim[..., None]) + np.array(ACCENT, dtype=np.float32) * rim[..., None]
    rgba = np.dstack([rgb, outer_a * 255.0])
    image = Image.fromarray(np.clip(np.rint(rgba), 0, 255).astype(np.uint8), "RGBA")
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def letter(logo_path):
    """The "V" keyed out of the black as the editor keys the wordmark."""
    logo = Image.open(logo_path).convert("RGB")
    crop = np.asarray(logo.crop((V_LEFT, V_TOP, V_RIGHT + 1, V_BOTTOM + 1)), dtype=np.int32)
    brightest = crop.max(axis=2)
    alpha = np.clip(KEY_SLOPE * (brightest - KEY_BLACK), 0, 255)
    alpha[brightest < KEY_BLACK] = 0
    rgba = np.dstack([crop, alpha]).astype(np.uint8)
    image = Image.fromarray(rgba, "RGBA")
    width = round(image.width * V_HEIGHT / image.height)
    return image.resize((width, V_HEIGHT), Image.LANCZOS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "VelmoraIcon.png")

    icon = panel()
    v = letter(os.path.join(here, "VelmoraMetalLogo.png"))
    # Optically centred: the glyph's weight sits high, so nudge it down a little.
    icon.alpha_composite(v, ((SIZE - v.width) // 2, (SIZE - v.height) // 2 + 3))

    icon.save(out, optimize=True)
    print("wrote %s (%d bytes)" % (out, os.path.getsize(out)))


if __name__ == "__main__":
    main()
