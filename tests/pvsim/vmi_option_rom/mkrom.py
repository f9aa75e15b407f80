#!/usr/bin/env python3
"""Makes an option-ROM image of the assembled bytes: padded to 512-byte units, its length in
the header and in the PCI data structure, and a last byte that makes all bytes sum to zero
(the firmware skips a ROM whose sum is not)."""
import struct
import sys


def make_rom(code):
    # Room for the checksum byte after the code.
    units = (len(code) + 1 + 511) // 512
    rom = bytearray(code) + bytearray(units * 512 - len(code))
    rom[2] = units
    pci = struct.unpack_from("<H", rom, 24)[0]
    struct.pack_into("<H", rom, pci + 16, units)
    rom[-1] = (-sum(rom[:-1])) & 0xff
    return bytes(rom)


def main():
    src, dst = sys.argv[1:3]
    with open(src, "rb") as f:
        code = f.read()
    with open(dst, "wb") as f:
        f.write(make_rom(code))


if __name__ == "__main__":
    main()
