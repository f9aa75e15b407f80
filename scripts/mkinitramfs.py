#!/usr/bin/env python3
"""Writes a gzip-compressed newc archive from a list of entries, without touching the host's
file system, so device nodes need no privileges. Owners are root, times 0; "dir . MODE" gives
the archive's root its mode.

List lines (blank lines and lines starting with # are skipped):
    dir  PATH MODE
    file PATH SRC MODE        SRC relative to the list's folder unless absolute
    link PATH TARGET          a symbolic link
    node PATH MODE c|b MAJOR MINOR
--file PATH=SRC adds files from the command line (mode 0755; missing folders too); --links-to BIN
--names FILE adds /bin/NAME -> BIN for each name in FILE that the list does not hold yet."""
import argparse
import gzip
import os
import stat

TYPES = {"dir": stat.S_IFDIR, "file": stat.S_IFREG, "link": stat.S_IFLNK, "node": 0}


class Archive:
    def __init__(self):
        self.entries = {}  # path -> (mode, data, rdev major, rdev minor)

    def add(self, path, mode, data=b"", rmajor=0, rminor=0):
        path = path.strip("/")
        if not path or ".." in path.split("/"):
            raise SystemExit(f"mkinitramfs: bad path {path!r}")
        self.entries[path] = (mode, data, rmajor, rminor)

    def has(self, path):
        return path.strip("/") in self.entries

    def newc(self):
        out = bytearray()
        ino = 1

        def record(name, mode, data, rmajor, rminor, nlink):
            nonlocal ino
            fields = [ino, mode, 0, 0, nlink, 0, len(data), 0, 0, rmajor, rminor,
                      len(name) + 1, 0]
            out.extend(b"070701" + b"".join(b"%08X" % f for f in fields))
            out.extend(name.encode() + b"\0")
            out.extend(b"\0" * (-len(out) % 4))
            out.extend(data)
            out.extend(b"\0" * (-len(out) % 4))
            ino += 1

        # Parents before children: sorted paths put "a" before "a/b".
        for path in sorted(self.entries):
            mode, data, rmajor, rminor = self.entries[path]
            record(path, mode, data, rmajor, rminor, 2 if stat.S_ISDIR(mode) else 1)
        record("TRAILER!!!", 0, b"", 0, 0, 1)
        out.extend(b"\0" * (-len(out) % 512))
        return bytes(out)


def read_list(archive, list_path):
    base = os.path.dirname(os.path.abspath(list_path))
    with open(list_path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            kind = words[0]
            try:
                if kind == "dir" and len(words) == 3:
                    archive.add(words[1], stat.S_IFDIR | int(words[2], 8))
                elif kind == "file" and len(words) == 4:
                    with open(os.path.join(base, words[2]), "rb") as src:
                        archive.add(words[1], stat.S_IFREG | int(words[3], 8), src.read())
                elif kind == "link" and len(words) == 3:
                    archive.add(words[1], stat.S_IFLNK | 0o777, words[2].encode())
                elif kind == "node" and len(words) == 6 and words[3] in ("c", "b"):
                    kind_bits = stat.S_IFCHR if words[3] == "c" else stat.S_IFBLK
                    archive.add(words[1], kind_bits | int(words[2], 8), b"",
                                int(words[4]), int(words[5]))
                else:
                    raise ValueError("unknown entry")
            except ValueError as e:
                raise SystemExit(f"{list_path}:{number}: {e}: {line.strip()}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--list", action="append", default=[])
    p.add_argument("--file", action="append", default=[], metavar="PATH=SRC")
    p.add_argument("--links-to")
    p.add_argument("--names")
    args = p.parse_args()
    archive = Archive()
    for list_path in args.list:
        read_list(archive, list_path)
    for entry in args.file:
        dest, src = entry.split("=", 1)
        parent = os.path.dirname(dest.strip("/"))
        while parent and not archive.has(parent):
            archive.add(parent, stat.S_IFDIR | 0o755)
            parent = os.path.dirname(parent)
        with open(src, "rb") as f:
            archive.add(dest, stat.S_IFREG | 0o755, f.read())
    if args.links_to and args.names:
        with open(args.names) as f:
            for name in f.read().split():
                if "/" not in name and not archive.has("bin/" + name):
                    archive.add("bin/" + name, stat.S_IFLNK | 0o777, args.links_to.encode())
    tmp = args.out + ".tmp"
    # Level 6: within half a percent of level 9's size in under half its time.
    with open(tmp, "wb") as f:
        f.write(gzip.compress(archive.newc(), 6, mtime=0))
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
