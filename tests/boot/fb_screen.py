"""The text on a framebuffer console, read from a QEMU screendump: each character cell of the
picture (turned upright for the console's rotation) is matched against the kernel's own
built-in font, read from its source table."""
import gzip
import os
import re
import struct
import tempfile


def load_psf(path):
    """A PC screen font (version 1 or 2, gzipped or not), as load_font answers: its glyphs
    are taken to sit at their ASCII codes, as the console fonts' first 128 do."""
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:2] == b"\x36\x04":
        width, height, offset, size = 8, data[3], 4, data[3]
    elif data[:4] == b"\x72\xb5\x4a\x86":
        _, offset, _, _, size, height, width = struct.unpack("<7I", data[4:32])
    else:
        raise ValueError("%s is not a PC screen font" % path)
    glyphs = {}
    for code in range(32, 127):
        glyph = data[offset + code * size:offset + (code + 1) * size]
        glyphs.setdefault(bytes(glyph), code)
    return width, height, glyphs


def load_font(path):
    """The glyphs of a font table file (NAME_data[...] = { bytes // code ... }): width, height
    and a map from glyph bytes to the character; printable ASCII wins over look-alikes. A PC
    screen font file (.psf, .psf.gz) is read by load_psf."""
    if re.search(r"\.psf(\.gz)?$", path):
        return load_psf(path)
    text = open(path).read()
    m = re.search(r"font_vga_(\d+)x(\d+)", text)
    width, height = int(m.group(1)), int(m.group(2))
    rows = re.findall(r"^\t((?:0x[0-9a-f]{2}, )+)// (\d+)$", text, re.M)
    glyphs = {}
    for data, code in rows:
        code = int(code)
        if 32 <= code < 127:
            continue
        glyphs.setdefault(bytes(int(b, 16) for b in data.split(", ") if b), code)
    for data, code in rows:
        code = int(code)
        if 32 <= code < 127:
            glyphs[bytes(int(b, 16) for b in data.split(", ") if b)] = code
    return width, height, glyphs


def read_ppm(path):
    """Width, height and the pixel rows of a binary PPM file (as bytes, three per pixel)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6":
        raise ValueError("not a binary PPM: %r" % fields[0])
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, pixels


def decode(path, font, rotate=0):
    """The rows of text the screen shows, trailing blanks dropped."""
    fw, fh, glyphs = font
    width, height, pixels = read_ppm(path)

    def pixel(x, y):
        i = (y * width + x) * 3
        return pixels[i:i + 3]

    # Upright coordinates to the picture's, for each rotation of the console.
    if rotate == 1:
        uw, uh = height, width
        at = lambda ux, uy: pixel(width - 1 - uy, ux)
    elif rotate == 2:
        uw, uh = width, height
        at = lambda ux, uy: pixel(width - 1 - ux, height - 1 - uy)
    elif rotate == 3:
        uw, uh = height, width
        at = lambda ux, uy: pixel(uy, height - 1 - ux)
    else:
        uw, uh = width, height
        at = pixel
    rows = []
    for r in range(uh // fh):
        line = []
        for c in range(uw // fw):
            cell = [[at(c * fw + x, r * fh + y) for x in range(fw)] for y in range(fh)]
            counts = {}
            for row in cell:
                for p in row:
                    counts[p] = counts.get(p, 0) + 1
            bg = max(counts, key=counts.get)
            bits = bytes(sum(0x80 >> x for x in range(fw) if row[x] != bg) for row in cell)
            code = glyphs.get(bits)
            if code is None:  # a cell drawn inverted (the block cursor)
                code = glyphs.get(bytes(b ^ 0xff for b in bits))
            line.append(chr(code) if code is not None and 32 <= code < 127 else
                        (" " if code is not None else "?"))
        rows.append("".join(line).rstrip())
    return rows


def screendump(monitor, use):
    """use(path) on a screendump taken through the monitor."""
    fd, path = tempfile.mkstemp(suffix=".ppm", prefix="quorv-screen-")
    os.close(fd)
    try:
        out = monitor.human("screendump %s" % path)
        if out.strip():
            raise ValueError("screendump: %s" % out.strip())
        return use(path)
    finally:
        os.unlink(path)


def read_screen(monitor, font, rotate=0):
    """The console's text from a screendump taken through the monitor."""
    return screendump(monitor, lambda path: decode(path, font, rotate))


def screen_size(monitor):
    """Width and height of the picture the display shows. Without a window, QEMU's first
    screendump may still hold the picture of an earlier mode: the second is the display's."""
    screendump(monitor, lambda path: None)
    return screendump(monitor, lambda path: read_ppm(path)[:2])
