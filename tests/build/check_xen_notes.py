#!/usr/bin/env python3
"""check_xen_notes.py IMAGE: the image's "Xen" loader notes, in file order, with their values;
ENTRY names startup_xen, HYPERCALL_PAGE names hypercall_page, which is page-aligned and all
zero bytes in the file. The kernel's page-table pages, which Xen makes read-only once it pins
them, hold nothing else."""
import struct
import subprocess
import sys

STR, U32, U64PAIR = "str", "u32", "u64pair"
# (type, kind, expected value; None: a symbol's address, checked below)
EXPECTED = [
    (6, STR, "quorv"),
    (7, STR, "2.6"),
    (5, STR, "xen-3.0"),
    (3, U32, 0xC0000000),
    (1, U32, "startup_xen"),
    (2, U32, "hypercall_page"),
    (10, STR, "!writable_page_tables|pae_pgdir_above_4gb"),
    (9, STR, "yes"),
    (8, STR, "generic"),
    (13, U64PAIR, (1, 1)),
    (14, U32, 1),
    (12, U32, 0xF5800000),
    (4, U32, 0),
]


def sections(data):
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    heads = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    strtab = heads[shstrndx]
    names = {}
    for h in heads:
        start = strtab[4] + h[0]
        names[data[start:data.index(b"\0", start)].decode()] = h
    return names


def notes(blob):
    pos = 0
    while pos + 12 <= len(blob):
        namesz, descsz, ntype = struct.unpack_from("<III", blob, pos)
        pos += 12
        name = blob[pos:pos + namesz].rstrip(b"\0").decode()
        pos += (namesz + 3) & ~3
        desc = blob[pos:pos + descsz]
        pos += (descsz + 3) & ~3
        yield name, ntype, desc


# Page-table storage Xen maps read-only: name, pages.
TABLE_PAGES = [("swapper_pg_dir", 1), ("level2_kernel_pgt", 1), ("level1_ident_pgt", 4),
               ("empty_zero_page", 1)]


def table_page_errors(syms):
    errors = []
    for name, pages in TABLE_PAGES:
        start = syms.get(name)
        if start is None or start % 4096:
            errors.append(f"{name} does not begin a page")
            continue
        end = start + pages * 4096
        others = sorted(n for n, a in syms.items() if start <= a < end and a != start)
        if others:
            errors.append(f"{name}'s pages also hold {', '.join(others[:3])}")
    return errors


def symbols(image):
    out = subprocess.run(["nm", image], capture_output=True, text=True, check=True).stdout
    return {f[2]: int(f[0], 16) for f in (l.split() for l in out.splitlines()) if len(f) == 3}


def main():
    image = sys.argv[1]
    data = open(image, "rb").read()
    secs = sections(data)
    syms = symbols(image)
    head = secs[".notes"]
    found = list(notes(data[head[4]:head[4] + head[5]]))
    errors = []
    if len(found) != len(EXPECTED):
        errors.append(f"{len(found)} notes, want {len(EXPECTED)}")
    for (name, ntype, desc), (want_type, kind, want) in zip(found, EXPECTED):
        if name != "Xen" or ntype != want_type:
            errors.append(f"note {name} {ntype}, want Xen {want_type}")
            continue
        if kind == STR:
            value = desc.rstrip(b"\0").decode()
        elif kind == U32:
            value, = struct.unpack("<I", desc)
            if isinstance(want, str):
                want = syms.get(want)
        else:
            value = struct.unpack("<QQ", desc)
        if value != want:
            errors.append(f"note {ntype}: {value!r}, want {want!r}")
    page = syms.get("hypercall_page", 1)
    if page % 4096:
        errors.append(f"hypercall_page at {page:#x} is not page-aligned")
    text = secs[".text"]
    off = text[4] + page - text[3]
    if data[off:off + 4096] != bytes(4096):
        errors.append("hypercall_page holds non-zero bytes")
    errors += table_page_errors(syms)
    for e in errors:
        print("check_xen_notes:", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
