#!/usr/bin/env python3
"""Writes the program's pictures and sounds into a folder, with the resource file that lists
them and the key colours of the pictures that show a state.

    make_media.py OUTDIR

OUTDIR/images/*.png    the image lists' pictures (status, tray, quality, buttons)
OUTDIR/sounds/*.wav    RingWave, WaitWave, BusyWave, EchoWave (8 kHz, 16-bit, mono)
OUTDIR/media.qrc       lists them under :/images/ and :/sounds/
OUTDIR/key_colours.txt one line per state picture: "<name> <rrggbb>"

Every status, tray and quality picture carries a filled disc of at least 100 pixels in a key
colour no other picture uses, drawn without smoothing, so that a screenshot shows which one is
on screen. Python's standard library only.
"""

import math
import os
import struct
import sys
import zlib

SAMPLE_RATE = 8000

# name -> key colour (r, g, b). Odd values, so that no other picture and no UI colour meets
# them by chance.
KEY_COLOURS = {
    # status bar picture 0..5: not logged in, logged in, in a call, (spare), multicast, owner
    "status-0": (0x8D, 0x8F, 0x93),
    "status-1": (0x17, 0xB5, 0x3B),
    "status-2": (0x1D, 0x6F, 0xD7),
    "status-3": (0xC5, 0x9B, 0x21),
    "status-4": (0x9B, 0x3F, 0xD1),
    "status-5": (0x0F, 0xA3, 0xA7),
    # tray pictures 4..7: not logged in, online, offline, in conference
    "tray-4": (0x91, 0x8B, 0x85),
    "tray-5": (0x23, 0xC1, 0x45),
    "tray-6": (0xB3, 0x2B, 0x2F),
    "tray-7": (0x29, 0x7D, 0xE3),
    # quality pictures 0 (best) .. 4 (worst), 5 none
    "quality-0": (0x11, 0xC7, 0x29),
    "quality-1": (0x7F, 0xCB, 0x1B),
    "quality-2": (0xE1, 0xC3, 0x13),
    "quality-3": (0xE7, 0x83, 0x19),
    "quality-4": (0xDB, 0x25, 0x1F),
    "quality-5": (0x6B, 0x6D, 0x71),
}

INK = (0x20, 0x24, 0x2A)
LIGHT = (0xE8, 0xEA, 0xED)
ACCENT = (0x3C, 0x8C, 0xE6)
WARN = (0xD8, 0x3C, 0x32)


def png(width, height, pixels):
    """PNG bytes of an RGBA picture; pixels[y][x] = (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour + (255,)

    def disc(self, cx, cy, radius, colour):
        """Every pixel whose centre lies inside the circle; returns how many."""
        count = 0
        for y in range(self.height):
            for x in range(self.width):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)
                    count += 1
        return count

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def ring(self, cx, cy, outer, inner, colour):
        for y in range(self.height):
            for x in range(self.width):
                d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if inner * inner < d <= outer * outer:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=2):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for dy in range(width):
                for dx in range(width):
                    self.put(int(x) + dx, int(y) + dy, colour)

    def png(self):
        return png(self.width, self.height, self.pixels)


def state_picture(width, height, colour):
    canvas = Canvas(width, height)
    radius = min(width, height) / 2 - 0.5
    count = canvas.disc(width / 2, height / 2, radius, colour)
    if count < 100:
        raise SystemExit("make_media: a key disc of %dx%d has only %d pixels" % (width, height, count))
    return canvas


def button(kind, on):
    """A 32x32 glyph for the image lists' buttons."""
    c = Canvas(32, 32)
    ink = INK
    if kind == "speaker":
        c.rect(7, 12, 13, 20, ink)
        for i in range(8):
            c.rect(13 + i, 12 - i, 14 + i, 20 + i, ink)
        if on:
            c.ring(20, 16, 12, 10, ACCENT)
    elif kind == "video":
        c.rect(5, 10, 21, 22, ink)
        for i in range(6):
            c.rect(21 + i, 13 - i // 2, 22 + i, 19 + i // 2, ink)
    elif kind == "microphone":
        c.rect(13, 5, 19, 18, ink)
        c.ring(16, 16, 8, 6, ink)
        c.rect(15, 23, 17, 28, ink)
        c.rect(11, 27, 21, 29, ink)
    elif kind == "echo":
        c.ring(16, 16, 12, 10, ink)
        c.ring(16, 16, 7, 5, ACCENT if on else ink)
    elif kind == "standard":
        c.disc(11, 11, 5, ink)
        c.disc(21, 21, 5, ACCENT)
    elif kind == "group":
        for x in (8, 16, 24):
            c.disc(x, 12, 4, ink)
        c.rect(4, 20, 28, 26, ACCENT)
    elif kind == "multicast":
        c.disc(16, 9, 5, ink)
        for x in (6, 16, 26):
            c.line(16, 14, x, 26, ACCENT)
    elif kind == "connect":
        c.line(6, 24, 26, 8, (0x2E, 0xA0, 0x4A), 4)
        c.rect(4, 22, 12, 28, (0x2E, 0xA0, 0x4A))
    elif kind == "disconnect":
        c.line(6, 8, 26, 24, WARN, 4)
        c.rect(20, 22, 28, 28, WARN)
    elif kind == "book":
        c.rect(8, 5, 24, 27, ink)
        c.rect(10, 7, 22, 25, LIGHT)
        c.rect(12, 10, 20, 12, ink)
    elif kind == "search":
        c.ring(13, 13, 8, 6, ink)
        c.line(18, 18, 26, 26, ink, 3)
    elif kind == "history":
        c.ring(16, 16, 11, 9, ink)
        c.line(16, 16, 16, 8, ink)
        c.line(16, 16, 22, 16, ink)
    elif kind == "chat":
        c.rect(5, 7, 27, 21, ink)
        c.rect(7, 9, 25, 19, LIGHT)
        c.line(9, 21, 9, 26, ink, 3)
    if not on and kind in ("speaker", "video", "microphone"):
        c.line(5, 5, 27, 27, WARN, 3)
    return c


def region_glyph(kind, size):
    """The region buttons' glyphs: the colour of pixel (0, 0) is transparent."""
    c = Canvas(size, size)
    c.rect(0, 0, size, size, (0xFF, 0x00, 0xFF))
    if kind == "record":
        c.disc(size / 2, size / 2, size / 2 - 1, WARN)
        c.disc(size / 2, size / 2, size / 4, LIGHT)
    else:
        c.rect(1, 1, size - 1, size - 1, LIGHT)
        inner = (2, 2, size - 6, size - 6) if kind == "self-in" else (6, 6, size - 2, size - 2)
        c.rect(inner[0], inner[1], inner[2], inner[3], INK)
    return c


def wave(samples):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(s)))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(freqs, seconds, level=9000):
    n = int(seconds * SAMPLE_RATE)
    fade = min(80, n // 4)
    out = []
    for i in range(n):
        s = sum(math.sin(2 * math.pi * f * i / SAMPLE_RATE) for f in freqs) / len(freqs)
        gain = min(1.0, i / fade, (n - 1 - i) / fade) if fade else 1.0
        out.append(s * level * gain)
    return out


def silence(seconds):
    return [0.0] * int(seconds * SAMPLE_RATE)


SOUNDS = {
    # An incoming call: two short rings, then a pause; played in a loop.
    "RingWave": tone((440, 480), 0.4) + silence(0.2) + tone((440, 480), 0.4) + silence(2.0),
    # Calling: the ring-back tone; in a loop.
    "WaitWave": tone((425,), 1.0) + silence(4.0),
    # Busy: half a second on, half off; in a loop.
    "BusyWave": tone((425,), 0.5) + silence(0.5),
    # The peer's echo cancelling changed: one short beep.
    "EchoWave": tone((880,), 0.15) + silence(0.05),
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_media.py OUTDIR")
    out = sys.argv[1]
    files = []

    def picture(name, canvas):
        write(os.path.join(out, "images", name + ".png"), canvas.png())
        files.append("images/%s.png" % name)

    for name, colour in KEY_COLOURS.items():
        kind = name.split("-")[0]
        size = {"status": (16, 16), "tray": (22, 22), "quality": (32, 20)}[kind]
        picture(name, state_picture(size[0], size[1], colour))

    buttons = [("speaker", True), ("speaker", False), ("video", True), ("video", False),
               ("microphone", True), ("microphone", False), ("echo", True), ("echo", False),
               ("multicast", True), ("group", True), ("standard", True)]
    for index, (kind, on) in enumerate(buttons):
        picture("button-%d" % index, button(kind, on))
    for kind in ("connect", "disconnect", "book", "search", "history", "chat"):
        picture(kind, button(kind, True))
    picture("record", region_glyph("record", 32))
    picture("self-in", region_glyph("self-in", 16))
    picture("self-out", region_glyph("self-out", 16))

    for name, samples in SOUNDS.items():
        write(os.path.join(out, "sounds", name + ".wav"), wave(samples))
        files.append("sounds/%s.wav" % name)

    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '  <qresource prefix="/">']
    lines += ['    <file>%s</file>' % f for f in files]
    lines += ['  </qresource>', '</RCC>', '']
    write(os.path.join(out, "media.qrc"), "\n".join(lines).encode())
    keys = "".join("%s %02x%02x%02x\n" % ((name,) + colour) for name, colour in KEY_COLOURS.items())
    write(os.path.join(out, "key_colours.txt"), keys.encode())


if __name__ == "__main__":
    main()
