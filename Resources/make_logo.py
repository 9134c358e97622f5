#!/usr/bin/python3
"""Renders Resources/VelmoraMetalLogo.png, the product wordmark.

VELMORA in bevelled, chrome-like violet capitals on pure black, 1536 x 1024,
8-bit RGB without alpha. The editor cuts the region (60, 255, 1415 x 480) out
of this picture, shrinks it to 169 x 57 and keys out the dark pixels, so:

  * every pixel brighter than 24 in any component stays inside
    x 68..1468, y 263..731 (checked below, the script fails otherwise);
  * the background is exactly black, so the keying leaves it transparent;
  * the dark outline is just bright enough (max component > 4) to survive
    the keying as a half-transparent rim around the letters.

Needs Debian's python3-pil, python3-numpy and fonts-urw-base35 (DejaVu Sans
Bold from fonts-dejavu-core is the fallback face). Run it with the system
interpreter:  /usr/bin/python3 Resources/make_logo.py
"""

import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

WIDTH, HEIGHT = 1536, 1024
WORD = "VELMORA"

# Every pixel with a component above 24 must lie in this box (inclusive).
LIT_LEFT, LIT_TOP, LIT_RIGHT, LIT_BOTTOM = 68, 263, 1468, 731
LIT_LIMIT = 24

# Where the lettering itself goes, well inside the lit box so that the
# outline and the glow around it fit as well.
TEXT_LEFT, TEXT_RIGHT = 120, 1416
TEXT_TOP, TEXT_BOTTOM = 344, 650

FONT_CANDIDATES = [
    "/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
]

# Chrome ramp, from shadow to specular: dark plum, the editor's accent violet,
# its highlight lilac, white. Positions are shading values 0..1.
CHROME_STOPS = [
    (0.00, (26, 6, 44)),
    (0.22, (74, 22, 128)),
    (0.48, (163, 74, 255)),
    (0.74, (239, 203, 255)),
    (1.00, (255, 250, 255)),
]

BEVEL_WIDTH = 16
BEVEL_STEEPNESS = 1.4

OUTLINE_COLOUR = np.array([30, 12, 44], dtype=np.float32)
GLOW_COLOUR = np.array([163, 74, 255], dtype=np.float32)


def find_font(size):
    for path in FONT_CANDIDATES:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    sys.exit("make_logo: no bold font found; install fonts-urw-base35")


def render_word_mask():
    """The word as a coverage mask (0..1), fitted into the text box."""
    probe_size = 400
    font = find_font(probe_size)
    tracking = 0.06 * probe_size

    advances = [font.getlength(ch) for ch in WORD]
    canvas = Image.new("L", (int(sum(advances) + tracking * len(WORD) + probe_size), probe_size * 2), 0)
    draw = ImageDraw.Draw(canvas)

    x = probe_size * 0.5
    for ch, advance in zip(WORD, advances):
        draw.text((x, probe_size * 0.4), ch, font=font, fill=255)
        x += advance + tracking

    glyphs = canvas.crop(canvas.getbbox())
    box_w, box_h = TEXT_RIGHT - TEXT_LEFT, TEXT_BOTTOM - TEXT_TOP
    glyphs = glyphs.resize((box_w, box_h), Image.LANCZOS)

    mask = Image.new("L", (WIDTH, HEIGHT), 0)
    mask.paste(glyphs, (TEXT_LEFT, TEXT_TOP))
    return np.asarray(mask, dtype=np.float32) / 255.0


def blur(a, radius):
    img = Image.fromarray(np.clip(a * 255.0, 0, 255).astype(np.uint8))
    return np.asarray(img.filter(ImageFilter.GaussianBlur(radius)), dtype=np.float32) / 255.0


def dilate(a, size):
    img = Image.fromarray(np.clip(a * 255.0, 0, 255).astype(np.uint8))
    return np.asarray(img.filter(ImageFilter.MaxFilter(size)), dtype=np.float32) / 255.0


def distance_inside(a, limit):
    """Approximate distance (in pixels, up to limit) from each lit pixel to the
    nearest unlit one, by repeated erosion."""
    inside = Image.fromarray(((a > 0.5) * 255).astype(np.uint8))
    total = np.zeros(a.shape, dtype=np.float32)
    for _ in range(limit):
        total += np.asarray(inside, dtype=np.float32) / 255.0
        inside = inside.filter(ImageFilter.MinFilter(3))
    return total


def chrome_ramp(t):
    t = np.clip(t, 0.0, 1.0)
    out = np.zeros(t.shape + (3,), dtype=np.float32)
    positions = [p for p, _ in CHROME_STOPS]
    for channel in range(3):
        values = [c[channel] for _, c in CHROME_STOPS]
        out[..., channel] = np.interp(t, positions, values)
    return out


def render():
    letters = render_word_mask()
    ys = np.arange(HEIGHT, dtype=np.float32)[:, None] * np.ones((1, WIDTH), dtype=np.float32)

    # Bevel: a chamfer BEVEL_WIDTH pixels wide along every edge. Its slope,
    # lit from the upper left, brightens the top-left chamfers and darkens
    # the bottom-right ones; the flat face inside keeps the chrome reflection.
    height = blur(distance_inside(letters, BEVEL_WIDTH) / BEVEL_WIDTH, 3.0)
    gy, gx = np.gradient(height * BEVEL_WIDTH * BEVEL_STEEPNESS)
    normal_len = np.sqrt(gx * gx + gy * gy + 1.0)
    light = np.array([-0.55, -0.65, 0.52], dtype=np.float32)
    light /= np.linalg.norm(light)
    lambert = np.clip((gx * -light[0] + gy * -light[1] + light[2]) / normal_len, 0.0, 1.0)
    slope = np.clip((1.0 - 1.0 / normal_len) * 1.6, 0.0, 1.0)  # 0 on the flat face, 1 on the chamfer

    # Chrome face: a reflected horizon, bright sky above, a dark band just
    # above the middle, then a warm violet ground that brightens towards the foot.
    v = (ys - TEXT_TOP) / float(TEXT_BOTTOM - TEXT_TOP)
    upper = np.clip(v / 0.47, 0.0, 1.0)
    lower = np.clip((v - 0.47) / 0.53, 0.0, 1.0)
    face = np.where(v < 0.47, 0.95 - 0.55 * upper ** 1.6, 0.22 + 0.48 * lower ** 0.8)
    face = np.where(np.abs(v - 0.47) < 0.012, face - 0.12, face)  # crisp horizon line

    shade = face * (1.0 - slope) + (0.05 + 1.05 * lambert) * slope
    colour = chrome_ramp(shade)

    # Specular glints on the lit chamfers.
    glint = np.clip((lambert - 0.8) * 5.0, 0.0, 1.0) * slope
    colour += glint[..., None] * 90.0

    # Thin bright rim just inside the edge, where the bevel meets the outline.
    inner = blur((letters > 0.5).astype(np.float32), 1.2)
    edge = np.clip((1.0 - inner) * 2.2, 0.0, 1.0) * letters
    colour = colour * (1.0 - 0.35 * edge[..., None]) + np.array([236, 200, 255], dtype=np.float32) * 0.35 * edge[..., None]

    # Dark outline around the letters, then a faint violet glow beyond it.
    outline = blur(dilate(letters, 11), 1.5)
    glow = blur(dilate(letters, 9), 14) * 0.16

    background = glow[..., None] * GLOW_COLOUR
    background = background * (1.0 - outline[..., None]) + OUTLINE_COLOUR * outline[..., None]
    image = background * (1.0 - letters[..., None]) + colour * letters[..., None]

    # The background is pure black: whatever the glow left outside the lit box goes.
    outside = np.ones((HEIGHT, WIDTH), dtype=bool)
    outside[LIT_TOP:LIT_BOTTOM + 1, LIT_LEFT:LIT_RIGHT + 1] = False
    image[outside] = 0.0
    image[image < 1.0] = 0.0

    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def check(pixels):
    lit = pixels.max(axis=2) > LIT_LIMIT
    ys, xs = np.nonzero(lit)
    if xs.min() < LIT_LEFT or xs.max() > LIT_RIGHT or ys.min() < LIT_TOP or ys.max() > LIT_BOTTOM:
        sys.exit("make_logo: lettering outside its box: x %d..%d, y %d..%d"
                 % (xs.min(), xs.max(), ys.min(), ys.max()))
    print("lit pixels span x %d..%d, y %d..%d" % (xs.min(), xs.max(), ys.min(), ys.max()))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def write_png(path, pixels):
    """Header, one text chunk, a single image-data chunk, end: nothing else.
    Each row uses the 'Up' filter, which suits the smooth vertical gradients."""
    h, w, _ = pixels.shape
    rows = pixels.reshape(h, w * 3).astype(np.int16)
    filtered = np.empty_like(rows)
    filtered[0] = rows[0]
    filtered[1:] = (rows[1:] - rows[:-1]) % 256
    raw = np.concatenate([np.full((h, 1), 2, dtype=np.uint8), filtered.astype(np.uint8)], axis=1)

    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", header))
        f.write(png_chunk(b"tEXt", b"Title\x00Velmora metal logo"))
        f.write(png_chunk(b"IDAT", zlib.compress(raw.tobytes(), 9)))
        f.write(png_chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "VelmoraMetalLogo.png")
    pixels = render()
    check(pixels)
    write_png(out, pixels)
    print("wrote %s (%d bytes)" % (out, os.path.getsize(out)))


if __name__ == "__main__":
    main()
