#!/usr/bin/env python3
"""Compresses the web workflow's pages with gzip and writes them as one C++ table.

usage: embed_static.py OUTPUT.cpp DIR
DIR holds the files named in PAGES; the output is deterministic (no file name or time in the
gzip header), so an unchanged page gives an unchanged table."""
import gzip
import os
import sys

# (request path, file, content type, served for GET without authentication at its own path)
PAGES = [
    ("/", "welcome.html", "text/html", True),
    ("/welcome.js", "welcome.js", "text/javascript", True),
    ("/directory.js", "directory.js", "text/javascript", True),
    ("/edit.js", "edit.js", "text/javascript", True),
    ("/serial.js", "serial.js", "text/javascript", True),
    ("/style.css", "style.css", "text/css", True),
    ("/favicon.ico", "favicon.ico", "image/vnd.microsoft.icon", True),
    ("/code/", "code.html", "text/html", False),
    ("/edit/", "edit.html", "text/html", False),
    ("/fs/", "directory.html", "text/html", False),
    ("/tw/serial/", "serial.html", "text/html", False),
]


def tassel_icon():
    """A 32 x 32 icon (one 32-bit BMP image in an ICO file): a tassel in brown on transparent."""
    import struct
    w = h = 32
    pixels = bytearray()
    for y in range(h):  # bottom row first
        row = h - 1 - y
        for x in range(w):
            cord = row < 10 and abs(x - 16) <= 1
            knot = 9 <= row < 13 and abs(x - 16) <= 4
            threads = row >= 13 and abs(x - 16) <= 4 + (row - 13) // 3 and (x % 2 == 0 or row < 16)
            pixels += bytes((0x1b, 0x3e, 0x5a, 0xff)) if cord or knot or threads else bytes(4)
    mask = bytes(4 * h)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 22) + image


def main():
    out, src = sys.argv[1], sys.argv[2]
    lines = ['#include <string.h>', '#include "supervisor/shared/web_workflow/static_files.h"', ""]
    entries = []
    for i, (path, name, ctype, public) in enumerate(PAGES):
        if name == "favicon.ico":
            raw = tassel_icon()
        else:
            with open(os.path.join(src, name), "rb") as f:
                raw = f.read()
        data = gzip.compress(raw, compresslevel=9, mtime=0)
        body = ",".join(str(b) for b in data)
        lines.append("static const uint8_t page_%d[%d] = {%s};" % (i, len(data), body))
        entries.append('    {"%s", page_%d, %d, "%s", %s},' % (path, i, len(data), ctype, "true" if public else "false"))
    lines.append("static const web_static_file_t pages[] = {")
    lines += entries
    lines.append("};")
    lines.append("const web_static_file_t *web_static_lookup(const char *path) {")
    lines.append("  for (const web_static_file_t &page : pages) {")
    lines.append("    if (strcmp(page.path, path) == 0) return &page;")
    lines.append("  }")
    lines.append("  return nullptr;")
    lines.append("}")
    text = "\n".join(lines) + "\n"
    if os.path.exists(out) and open(out).read() == text:
        return
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
