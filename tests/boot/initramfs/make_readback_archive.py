#!/usr/bin/env python3
"""Builds the archive the rootfs read-back check compares with: a plain "newc" archive of nested
directories, files whose sizes sit around page boundaries, a hard link, a symbolic link,
unusual permissions and an "/init", followed by a gzip-compressed archive of a second tree."""
import os
import random
import shutil
import subprocess
import sys


def fill(path, size, rng, mode=0o644, mtime=1_000_000_000):
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def pack(tree, cpio):
    names = subprocess.run("find . | LC_ALL=C sort", shell=True, cwd=tree, check=True,
                           capture_output=True).stdout
    return subprocess.run([cpio, "-o", "-H", "newc", "--quiet"], input=names, cwd=tree, check=True,
                          capture_output=True).stdout


def main():
    out, cpio = sys.argv[1], sys.argv[2]
    work = out + ".d"
    shutil.rmtree(work, ignore_errors=True)
    rng = random.Random(20261214)

    plain = os.path.join(work, "plain")
    deep = os.path.join(plain, "rb", "a", "b", "c", "d")
    os.makedirs(deep)
    for n, size in enumerate([0, 1, 4095, 4096, 4097, 8192, 12345, 70000]):
        fill(os.path.join(plain, "rb", f"size{n}"), size, rng, mtime=1_000_000_000 + n)
    fill(os.path.join(deep, "leaf"), 5000, rng, mode=0o600, mtime=1_200_000_000)
    fill(os.path.join(plain, "rb", "a", "secret"), 100, rng, mode=0o4750)
    os.link(os.path.join(plain, "rb", "size6"), os.path.join(plain, "rb", "a", "b", "hard"))
    os.symlink("../size7", os.path.join(plain, "rb", "a", "soft"))
    os.chmod(os.path.join(plain, "rb", "a", "b"), 0o750)
    for d in ("rb/a/b/c/d", "rb/a/b/c", "rb/a/b", "rb/a", "rb"):
        os.utime(os.path.join(plain, d), (1_100_000_000, 1_100_000_000))
    # Start-up finds it and, with no program loader yet, cannot run it.
    fill(os.path.join(plain, "init"), 10, rng, mode=0o755)

    packed = os.path.join(work, "packed")
    os.makedirs(os.path.join(packed, "rbz", "x"))
    fill(os.path.join(packed, "rbz", "x", "inflated"), 30000, rng, mtime=1_300_000_000)
    os.symlink("/rb/a/b/c/d/leaf", os.path.join(packed, "rbz", "abs"))

    gz = subprocess.run(["gzip", "-9nc"], input=pack(packed, cpio), check=True, capture_output=True).stdout
    with open(out, "wb") as f:
        f.write(pack(plain, cpio) + gz)
    shutil.rmtree(work)


main()
