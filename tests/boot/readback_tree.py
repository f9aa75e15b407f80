#!/usr/bin/env python3
"""Builds the tree of the initramfs read-back check: files of sizes around page boundaries
with position-dependent bytes, nested directories and symbolic links, and "/readback.manifest"
listing each with its size and CRC-32 ("F size crc path") or its target ("L target path")."""
import os
import sys
import zlib


def body(size, seed):
    return bytes(((i * 131 + seed * 7 + (i >> 12)) & 0xFF) for i in range(size))


def main(root):
    files = {
        "empty": 0,
        "one": 1,
        "page_less_one": 4095,
        "page": 4096,
        "page_plus_one": 4097,
        "dir/three_pages_and_a_bit": 3 * 4096 + 5,
        "dir/sub/large": 200 * 1024 + 17,
        "dir/sub/deeper/odd": 12345,
    }
    links = {"link_to_page": "page", "dir/up": "../one", "dir/abs": "/dir/sub/large"}
    lines = []
    for seed, (path, size) in enumerate(sorted(files.items())):
        data = body(size, seed)
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        lines.append("F %d %08x /%s" % (size, zlib.crc32(data) & 0xFFFFFFFF, path))
    for path, target in sorted(links.items()):
        full = os.path.join(root, path)
        if os.path.lexists(full):
            os.remove(full)
        os.symlink(target, full)
        lines.append("L %s /%s" % (target, path))
    with open(os.path.join(root, "readback.manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
