#!/usr/bin/env python3
"""Writes the firmware tables the boot scenarios hand to QEMU: ACPI tables for -acpitable,
SMBIOS structures for -smbios file=, an iBFT image for -device loader and an option ROM."""
import argparse
import os
import struct


def checksum_fix(data, at):
    data[at] = (-sum(data)) & 0xFF
    return data


def acpi_table(sig, body, oem_id=b"QUORV ", oem_table=b"QTESTTBL", revision=1):
    length = 36 + len(body)
    head = struct.pack("<4sIBB6s8sI4sI", sig, length, revision, 0, oem_id, oem_table, 1, b"QRV ", 1)
    return bytes(checksum_fix(bytearray(head + body), 9))


def second_madt():
    """A second MADT: one processor with ACPI id 7, another (APIC ID 5) that the machine does not
    have, the IO-APIC and the timer's override."""
    body = struct.pack("<II", 0xFEE00000, 1)
    body += struct.pack("<BBBBI", 0, 8, 7, 0, 1)                    # local APIC
    body += struct.pack("<BBBBI", 0, 8, 8, 5, 1)                    # local APIC, no such CPU
    body += struct.pack("<BBBBII", 1, 12, 0, 0, 0xFEC00000, 0)      # IO-APIC
    body += struct.pack("<BBBBIH", 2, 10, 0, 0, 2, 0)               # irq 0 -> GSI 2
    body += struct.pack("<BBBHB", 4, 6, 0xFF, 0, 1)                 # NMI on LINT1
    return acpi_table(b"APIC", body, oem_table=b"QMADT2  ")


def boot_table():
    """The Simple Boot Flag table naming CMOS index 0x6C (unused by the firmware)."""
    return acpi_table(b"BOOT", struct.pack("<B3x", 0x6C), oem_table=b"QBOOT   ")


def smbios_struct(kind, formatted, strings, handle):
    head = struct.pack("<BBH", kind, 4 + len(formatted), handle)
    tail = b"".join(s.encode() + b"\0" for s in strings) + b"\0"
    if not strings:
        tail = b"\0\0"
    return head + formatted + tail


def smbios_system(vendor, product, version):
    """A type-1 structure: vendor, product name, version, serial, an all-0xFF UUID."""
    formatted = bytes([1, 2, 3, 4]) + b"\xff" * 16 + bytes([6])
    return smbios_struct(1, formatted, [vendor, product, version, "QSERIAL-1"], 0x0100)


def smbios_short_system():
    """A type-1 structure of 8 bytes: no UUID field; its strings must not be read as one."""
    return smbios_struct(1, bytes([1, 2, 3, 4]), ["ShortVendor", "ShortProduct", "ShortVer", "S"], 0x0100)


def ibft_image(base=0x80000):
    """An iBFT with an initiator, one NIC and one target (CHAP), placed at base."""
    hdr_len, ctl_len, ini_len, nic_len, tgt_len = 48, 18, 74, 102, 54
    ctl_off = hdr_len
    ini_off = 0x50
    nic_off = ini_off + 0x50
    tgt_off = nic_off + 0x70
    text_off = tgt_off + 0x40
    texts = bytearray()

    def text(s):
        off = text_off + len(texts)
        texts.extend(s.encode() + b"\0")
        return len(s), off

    def v4(a):
        return b"\0" * 10 + b"\xff\xff" + bytes(a)

    name_len, name_off = text("iqn.2026-12.org.quorv:initiator")
    host_len, host_off = text("quorvhost")
    tgt_len_s, tgt_name_off = text("iqn.2026-12.org.quorv:target0")
    chap_len, chap_off = text("chapuser")
    sec_len, sec_off = text("chapsecret12")
    total = text_off + len(texts)
    total = (total + 15) & ~15
    img = bytearray(total)
    img[0:48] = struct.pack("<4sIBB6s8s24x", b"iBFT", total, 1, 0, b"QUORV ", b"QIBFT   ")
    img[ctl_off:ctl_off + ctl_len] = struct.pack("<BBHBBHHHHHH", 1, 1, ctl_len, 0, 0, 0,
                                                 ini_off, nic_off, tgt_off, 0, 0)
    ini = struct.pack("<BBHBB", 2, 1, ini_len, 0, 3) + b"\0" * 64 + struct.pack("<HH", name_len, name_off)
    img[ini_off:ini_off + ini_len] = ini
    nic = struct.pack("<BBHBB", 3, 1, nic_len, 0, 3) + v4([192, 168, 0, 1]) + bytes([24, 1])
    nic += v4([192, 168, 0, 254]) + v4([10, 0, 2, 3]) + b"\0" * 16 + b"\0" * 16
    nic += struct.pack("<H", 0) + bytes([0x52, 0x54, 0, 0x12, 0x34, 0x56]) + struct.pack("<HHH", 0x0018,
                                                                                       host_len, host_off)
    img[nic_off:nic_off + nic_len] = nic
    tgt = struct.pack("<BBHBB", 4, 1, tgt_len, 0, 3) + v4([192, 168, 0, 10]) + struct.pack("<H", 3260)
    tgt += bytes([0, 1, 0, 0, 0, 0, 0, 0]) + bytes([1, 0])
    tgt += struct.pack("<HHHHHHHHHH", tgt_len_s, tgt_name_off, chap_len, chap_off, sec_len, sec_off, 0, 0, 0, 0)
    img[tgt_off:tgt_off + tgt_len] = tgt
    img[text_off:text_off + len(texts)] = texts
    return bytes(checksum_fix(img, 9))


def option_rom():
    """A 2 KiB option ROM: the 0x55 0xAA signature, its length in 512-byte units, a far return."""
    rom = bytearray(2048)
    rom[0:3] = bytes([0x55, 0xAA, 4])
    rom[3] = 0xCB
    rom[6:20] = b"QUORV TEST ROM"
    return bytes(checksum_fix(rom, 2047))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    files = {
        "madt2.dat": second_madt(),
        "boot.dat": boot_table(),
        "smbios_t61.bin": smbios_system("LENOVO", "7664WGF", "ThinkPad T61"),
        "smbios_short.bin": smbios_short_system(),
        "ibft.bin": ibft_image(),
        "option.rom": option_rom(),
    }
    for name, data in files.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
