#!/usr/bin/env python3
"""lying_modules.py MODULE.ko OUT.tar: one copy of the module per field the loader must not
trust, each with that field lying (<field>.ko in the archive). Every copy must be refused."""
import io
import struct
import sys
import tarfile

SHDR = 40


def main():
    src, out = sys.argv[1], sys.argv[2]
    with open(src, 'rb') as f:
        image = f.read()
    shoff, = struct.unpack_from('<I', image, 0x20)
    shnum, shstrndx = struct.unpack_from('<HH', image, 0x30)

    def shdr(i):
        return struct.unpack_from('<10I', image, shoff + i * SHDR)

    strtab_off = shdr(shstrndx)[4]

    def name(i):
        start = strtab_off + shdr(i)[0]
        return image[start:image.index(b'\0', start)].decode()

    index = {name(i): i for i in range(1, shnum)}
    symtab = next(i for i in range(1, shnum) if shdr(i)[1] == 2)

    def field(i, n):
        """Offset of word n of section header i."""
        return shoff + i * SHDR + n * 4

    sym0 = shdr(symtab)[4] + 16  # the first real symbol
    # A defined symbol: one whose section index is a real section.
    nsyms = shdr(symtab)[5] // 16
    defined = next(shdr(symtab)[4] + k * 16 for k in range(1, nsyms)
                   if 0 < struct.unpack_from('<H', image, shdr(symtab)[4] + k * 16 + 14)[0] < shnum)
    rel = shdr(index['.rel.text'])[4]
    modinfo = index['.modinfo']
    versions = shdr(index['__versions'])[4]
    record = index['.gnu.linkonce.this_module']
    text = index['.text']

    # (file name, offset, format, value)
    lies = [
        ('shoff_wraps', 0x20, '<I', 0xfffffff0),
        ('shnum_past_end', 0x30, '<H', 0xffff),
        ('shstrndx_past_end', 0x32, '<H', shnum + 3),
        ('section_name_past_table', field(text, 0), '<I', 0xfffffff0),
        ('section_offset_wraps', field(text, 4), '<I', 0xfffffff8),
        ('section_size_past_end', field(index['.data'], 5), '<I', 0x7ffffff0),
        ('section_alignment_huge', field(index['.data'], 8), '<I', 0x80000000),
        ('symtab_link_past_end', field(symtab, 6), '<I', 0xfff0),
        ('symbol_name_past_table', sym0, '<I', 0xfffffff0),
        ('symbol_section_past_end', defined + 14, '<H', 0xfe00),
        ('relocation_symbol_past_end', rel + 4, '<I', (0xfffff0 << 8) | 1),
        ('relocation_offset_past_section', rel, '<I', 0xfffffff0),
        ('record_too_small', field(record, 5), '<I', 100),
        ('modinfo_unterminated', shdr(modinfo)[4] + shdr(modinfo)[5] - 1, 'B', ord('x')),
        ('version_name_unterminated', versions + 4, '60s', b'A' * 60),
    ]
    with tarfile.open(out, 'w', format=tarfile.USTAR_FORMAT) as tar:
        for fname, off, fmt, value in lies:
            copy = bytearray(image)
            struct.pack_into(fmt, copy, off, value)
            info = tarfile.TarInfo(fname + '.ko')
            info.size = len(copy)
            tar.addfile(info, io.BytesIO(bytes(copy)))


if __name__ == '__main__':
    main()
