#!/usr/bin/env python3
"""Packs guest programs into a gzip-compressed newc archive with Debian's cpio.

Each argument DEST=SRC puts the file SRC at /DEST (mode 0755); /bin, /tmp and /dev exist;
the root is mode 0755."""
import argparse
import gzip
import os
import shutil
import subprocess
import tempfile


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cpio", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("entries", nargs="+", metavar="DEST=SRC")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as root:
        # The archive's "." is the guest's root: searchable by every user, as a real root is.
        os.chmod(root, 0o755)
        for d in ("bin", "tmp", "dev", "proc", "sys"):
            os.makedirs(os.path.join(root, d))
        os.chmod(os.path.join(root, "tmp"), 0o1777)
        for entry in args.entries:
            dest, src = entry.split("=", 1)
            target = os.path.join(root, dest)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(src, target)
            os.chmod(target, 0o755)
        names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True,
                               text=True).stdout.split("\n")
        listing = "\n".join(sorted(n for n in names if n)) + "\n"
        archive = subprocess.run([args.cpio, "-o", "-H", "newc", "--quiet", "-R", "0:0"],
                                 cwd=root, input=listing.encode(), check=True,
                                 capture_output=True).stdout
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(gzip.compress(archive, 9, mtime=0))
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
