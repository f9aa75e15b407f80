#!/usr/bin/env python3
"""Makes a raw disk that boots a kernel and its archive through Debian's GRUB, as a machine boots
from its disk. With -kernel, QEMU keeps the kernel's segments as firmware blobs and writes them
into memory again at every reset, waking from S3 included; after a boot from this disk nothing
is put back.

    bootdisk.py --kernel K [--initrd I] [--append TEXT] [--grub-dir DIR] DISK

Layout: sector 0 holds GRUB's boot sector, core.img follows it from sector 1 (where the boot
sector and core.img's first sector look for the rest by default), then the kernel and the
archive, each from a 1 MiB boundary. core.img carries its own configuration, which names them
by sector ranges, so the disk needs no partition and no file system."""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

SECTOR = 512
ALIGN = 2048  # sectors
GRUB_DIRS = ["/usr/lib/grub/i386-pc"]


def sectors(size):
    return (size + SECTOR - 1) // SECTOR


def aligned(lba):
    return (lba + ALIGN - 1) // ALIGN * ALIGN


def grub_dir(given):
    for d in [given] if given else GRUB_DIRS:
        if d and os.path.isfile(os.path.join(d, "boot.img")):
            return d
    sys.exit("bootdisk: GRUB's i386-pc images are missing (Debian's grub-pc-bin; scripts/deps)")


def stripped_kernel(kernel, tmp):
    """The kernel without its debugging sections: GRUB reads every sector through the BIOS."""
    out = os.path.join(tmp, "kernel")
    subprocess.run(["objcopy", "--strip-debug", kernel, out], check=True)
    return out


def core_image(gdir, config, tmp):
    cfg = os.path.join(tmp, "grub.cfg")
    with open(cfg, "w") as f:
        f.write(config)
    out = os.path.join(tmp, "core.img")
    subprocess.run(["grub-mkimage", "-O", "i386-pc", "-d", gdir, "-o", out, "-c", cfg,
                    "-p", "(hd0)", "biosdisk", "multiboot", "boot"], check=True)
    return out


def make_disk(disk, kernel, initrd=None, append="", gdir=None):
    """Writes the disk; the command line is one line of words."""
    if "\n" in append or ";" in append:
        raise ValueError("the command line is one line of words")
    append = " ".join(shlex.quote(w) for w in append.split())
    gdir = grub_dir(gdir)
    with tempfile.TemporaryDirectory(prefix="quorv-bootdisk-") as tmp:
        kernel = stripped_kernel(kernel, tmp)
        files = [kernel] + ([initrd] if initrd else [])
        # core.img must end before the kernel: it is far smaller than the first megabyte.
        places, lba = [], ALIGN
        for f in files:
            n = sectors(os.path.getsize(f))
            places.append((f, lba, n))
            lba = aligned(lba + n)
        # The kernel takes the first word for its file name, as a loader passes it.
        lines = ["multiboot (hd0)%d+%d corekern %s" % (places[0][1], places[0][2], append)]
        if initrd:
            lines.append("module (hd0)%d+%d initrd" % (places[1][1], places[1][2]))
        lines.append("boot")
        core = core_image(gdir, "\n".join(lines) + "\n", tmp)
        with open(core, "rb") as f:
            core_data = f.read()
        if 1 + sectors(len(core_data)) > ALIGN:
            sys.exit("bootdisk: core.img does not fit before the kernel")
        with open(os.path.join(gdir, "boot.img"), "rb") as f:
            boot = bytearray(f.read())
        with open(disk, "wb") as out:
            out.write(boot)
            out.write(core_data)
            for f, start, n in places:
                out.seek(start * SECTOR)
                with open(f, "rb") as src:
                    out.write(src.read())
            out.truncate(lba * SECTOR)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd")
    p.add_argument("--append", default="")
    p.add_argument("--grub-dir")
    p.add_argument("disk")
    args = p.parse_args()
    try:
        make_disk(args.disk, args.kernel, args.initrd, args.append, args.grub_dir)
    except ValueError as e:
        p.error(str(e))


if __name__ == "__main__":
    main()
