#!/bin/sh
# The partitioned images the BusyBox partition check writes onto its 32 MiB RAM disk: the
# tool-made ones of the partition unit tests (gzipped, with their listings) and a table whose
# entries lie past the end of that disk.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out/tools"
sh "$here/../unit/partitions/make-images.sh" "$out/tools"
rm -f "$out"/*.img.gz "$out"/*.expect
for name in msdos gpt amiga atari; do
	[ -f "$out/tools/$name.img" ] || continue
	gzip -9 -n -c "$out/tools/$name.img" > "$out/$name.img.gz"
	cp "$out/tools/$name.expect" "$out/$name.expect"
done
# p1 starts past the disk's 65536 sectors, p2 runs 4464 sectors past it.
python3 - "$out/pastend.img" <<'END'
import struct, sys
s = bytearray(512)
struct.pack_into('<B3xB3xII', s, 0x1be, 0, 0x83, 70000, 100)
struct.pack_into('<B3xB3xII', s, 0x1ce, 0, 0x83, 60000, 10000)
s[510:512] = b'\x55\xaa'
open(sys.argv[1], 'wb').write(bytes(s))
END
gzip -9 -n -f "$out/pastend.img"
echo "2 60000 5536" > "$out/pastend.expect"
# A GPT of 20 partitions over the whole 32 MiB disk whose primary header is damaged: only the
# alternate at the disk's last sector describes them. Partitions 16 on take extended numbers.
python3 - "$out/gptbad.img" "$out/gptbad.expect" <<'END'
import struct, sys, zlib
sectors = 65536
last = sectors - 1
img = bytearray(sectors * 512)
struct.pack_into('<B3xB3xII', img, 0x1be, 0, 0xee, 1, last)
img[510:512] = b'\x55\xaa'
entries = bytearray(128 * 128)
expect = []
for i in range(20):
    first = 2048 + i * 1024
    struct.pack_into('<16s16sQQQ', entries, i * 128, b'\xaf\x3d\xc6\x0f\x83\x84\x72\x47\x8e\x79\x3d\x69\xd8\x47\x7d\xe4',
                     bytes([i + 1]) * 16, first, first + 1023, 0)
    expect.append('%d %d 1024' % (i + 1, first))
ecrc = zlib.crc32(bytes(entries)) & 0xffffffff
def header(my, alt, entries_lba):
    h = bytearray(92)
    struct.pack_into('<8sIIIIQQQQ16sQIII', h, 0, b'EFI PART', 0x10000, 92, 0, 0, my, alt, 34, last - 33,
                     b'\x42' * 16, entries_lba, 128, 128, ecrc)
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h)) & 0xffffffff)
    return h
img[512:512 + 92] = header(1, last, 2)
img[1024:1024 + len(entries)] = entries
img[(last - 32) * 512:(last - 32) * 512 + len(entries)] = entries
img[last * 512:last * 512 + 92] = header(last, 1, last - 32)
img[512:520] = b'DAMAGED!'
open(sys.argv[1], 'wb').write(bytes(img))
open(sys.argv[2], 'w').write('\n'.join(expect) + '\n')
END
gzip -9 -n -f "$out/gptbad.img"
# Labels of other systems inside MS-DOS primary partitions, each over the whole 32 MiB disk
# (so that nothing of an earlier image stays): a FreeBSD label with a slice equal to its parent
# and one starting before it, a Solaris x86 VTOC with an empty slice, a UnixWare VTOC (its
# slice 0, the whole disk, skipped) and a Minix sub-table.
python3 - "$out" <<'END'
import struct, sys
out = sys.argv[1]
def disk(kind, start, size):
    img = bytearray(65536 * 512)
    struct.pack_into('<B3xB3xII', img, 0x1be, 0, kind, start, size)
    img[510:512] = b'\x55\xaa'
    return img
def save(name, img, parts):
    open('%s/%s.img' % (out, name), 'wb').write(bytes(img))
    open('%s/%s.expect' % (out, name), 'w').write(''.join('%d %d %d\n' % p for p in parts))
img = disk(0xa5, 2048, 8192)
l = 2049 * 512
struct.pack_into('<I', img, l, 0x82564557)
struct.pack_into('<H', img, l + 138, 4)
for i, (size, offset) in enumerate([(8192, 2048), (100, 1024), (2048, 2048), (2048, 4096)]):
    struct.pack_into('<IIIBBH', img, l + 148 + 16 * i, size, offset, 0, 7, 0, 0)
save('bsd', img, [(1, 2048, 8192), (5, 2048, 2048), (6, 4096, 2048)])
img = disk(0xbf, 2048, 8192)
v = 2049 * 512
struct.pack_into('<III', img, v + 12, 0x600ddeee, 1, 0)
struct.pack_into('<H', img, v + 30, 8)
for i, (start, size) in enumerate([(0, 1024), (0, 0), (1024, 2048)]):
    struct.pack_into('<HHII', img, v + 72 + 12 * i, 0, 0, start, size)
save('solaris', img, [(1, 2048, 8192), (5, 2048, 1024), (6, 3072, 2048)])
img = disk(0x63, 2048, 8192)
u = (2048 + 29) * 512
struct.pack_into('<I', img, u + 4, 0xca5e600d)
struct.pack_into('<I', img, u + 156, 0x600ddeee)
for i, (label, start, size) in enumerate([(1, 0, 65536), (2, 2048, 4096), (0, 6144, 100), (3, 6144, 1024)]):
    struct.pack_into('<HHII', img, u + 216 + 12 * i, label, 0, start, size)
save('unixware', img, [(1, 2048, 8192), (5, 2048, 4096), (6, 6144, 1024)])
img = disk(0x81, 2048, 8192)
m = 2048 * 512
for i, (kind, start, size) in enumerate([(0x81, 2048, 2048), (0x83, 4096, 1024), (0x81, 5120, 1024)]):
    struct.pack_into('<B3xB3xII', img, m + 0x1be + 16 * i, 0, kind, start, size)
img[m + 510:m + 512] = b'\x55\xaa'
save('minix', img, [(1, 2048, 8192), (5, 2048, 2048), (6, 5120, 1024)])
END
for name in bsd solaris unixware minix; do
	gzip -9 -n -f "$out/$name.img"
done
# The small labels and a Windows dynamic-disk database, each over the whole 32 MiB disk, as the
# partition unit tests build them (tests/unit/partitions).
python3 - "$out" <<'END'
import struct, sys
out = sys.argv[1]
def blank():
    return bytearray(65536 * 512)
def save(name, img, parts):
    open('%s/%s.img' % (out, name), 'wb').write(bytes(img))
    open('%s/%s.expect' % (out, name), 'w').write(''.join('%d %d %d\n' % p for p in parts))
def be32s(img, off):
    return [struct.unpack_from('>I', img, off + 4 * i)[0] for i in range(128)]
# Acorn ICS: entries of start and size, a negative size a hidden partition one sector on.
img = blank()
struct.pack_into('<6I', img, 0, 10, 20, 40, 0xffffffff, 60, (-30) & 0xffffffff)
img[60 * 512:60 * 512 + 9] = b'QuorvPart'
struct.pack_into('<I', img, 508, (0x50617274 + sum(img[:508])) & 0xffffffff)
save('acorn', img, [(1, 10, 20), (2, 40, 1), (3, 61, 29)])
# SGI: partitions 1 and 3 (RAID), the label's words summing to zero.
img = blank()
struct.pack_into('>II', img, 312, 100, 50)
struct.pack_into('>III', img, 336, 10, 300, 0xfd)
struct.pack_into('>I', img, 0, 0x0BE5A941)
struct.pack_into('>I', img, 508, (-sum(be32s(img, 0)[:127])) & 0xffffffff)
save('sgi', img, [(1, 50, 100), (3, 300, 10)])
# Sun: four tracks of eight sectors, partition 2 from cylinder 10; the words XOR to zero.
img = blank()
struct.pack_into('>HH', img, 436, 4, 8)
struct.pack_into('>IIII', img, 444, 0, 4096, 10, 64)
struct.pack_into('>I', img, 128, 1)
struct.pack_into('>HH', img, 140, 8, 0x05)
struct.pack_into('>H', img, 146, 0xfd)
struct.pack_into('>I', img, 188, 0x600DDEEE)
struct.pack_into('>H', img, 508, 0xDABE)
x = 0
for i in range(255):
    x ^= struct.unpack_from('>H', img, 2 * i)[0]
struct.pack_into('>H', img, 510, x)
save('sun', img, [(1, 0, 4096), (2, 320, 64)])
# OSF: entries 1 and 8 of a label that claims more than its eight.
img = blank()
struct.pack_into('<I', img, 64, 0x82564557)
struct.pack_into('<I', img, 64 + 132, 0x82564557)
struct.pack_into('<H', img, 64 + 138, 20)
struct.pack_into('<II', img, 64 + 148, 10, 5)
struct.pack_into('<II', img, 64 + 148 + 16 * 7, 7, 50)
struct.pack_into('<I', img, 64 + 148 + 16 * 8, 9)
save('osf', img, [(1, 5, 10), (8, 50, 7)])
# Ultrix: the label near the end of sector 31, partition 3 only.
img = blank()
u = 31 * 512 + 440
struct.pack_into('<II', img, u, 0x032957, 1)
struct.pack_into('<II', img, u + 8 + 8 * 2, 12, 40)
save('ultrix', img, [(3, 40, 12)])
# Karma: its signature where MS-DOS keeps 55AA; only the second entry is of its type.
img = blank()
struct.pack_into('<H', img, 510, 0xAB56)
img[286 + 4] = 0x4d
struct.pack_into('<II', img, 286 + 8, 16, 32)
img[270 + 4] = 0x4c
struct.pack_into('<I', img, 270 + 12, 32)
save('karma', img, [(2, 16, 32)])
# Mac: a driver descriptor and a map of three entries in 512-byte blocks.
img = blank()
struct.pack_into('>HH', img, 0, 0x4552, 512)
for k in range(1, 4):
    struct.pack_into('>H2xIII', img, k * 512, 0x504d, 3, 10 * k, 5)
save('mac', img, [(1, 10, 5), (2, 20, 5), (3, 30, 5)])
# LDM: a dynamic disk whose database (at sectors 6144 to 8191) holds this disk, another one,
# a partition on each and a second one of this disk split over three slots.
SECTORS, CONFIG, LOG_START, VBLK = 8192, 8192 - 2048, 63, 128
img = blank()
guid = b'01234567-89ab-cdef-0123-456789abcdef'
guid_bytes = bytes([0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef] * 2)
struct.pack_into('<B3xB3xII', img, 0x1be, 0, 0x42, LOG_START, 6000)
img[510:512] = b'\x55\xaa'
for s in (6, CONFIG + 1856, CONFIG + 2047):
    o = s * 512
    img[o:o + 8] = b'PRIVHEAD'
    struct.pack_into('>HH', img, o + 0x0c, 2, 12)
    img[o + 0x30:o + 0x30 + len(guid)] = guid
    struct.pack_into('>QQQQ', img, o + 0x11b, LOG_START, 6000, CONFIG, 2048)
for t in (1, 2, 2045, 2046):
    o = (CONFIG + t) * 512
    img[o:o + 8] = b'TOCBLOCK'
    img[o + 0x24:o + 0x2a] = b'config'
    struct.pack_into('>QQ', img, o + 0x2e, 17, 1000)
    img[o + 0x46:o + 0x49] = b'log'
    struct.pack_into('>QQ', img, o + 0x50, 1100, 100)
v = (CONFIG + 17) * 512
img[v:v + 4] = b'VMDB'
struct.pack_into('>IIHHH', img, v + 8, VBLK, 512, 1, 4, 10)
def body(kind, fields, length):
    return bytes([0, 0, 0, kind]) + struct.pack('>I', length) + fields
def vnum(n):
    return b'\x08' + struct.pack('>Q', n)
def vstr(t):
    return bytes([len(t)]) + t
def disk(obj, ident):
    return body(0x44, vnum(obj) + vstr(b'Disk1') + ident, 15 + 45), 1
def part(obj, disk_obj, start, size, split=1):
    f = vnum(obj) + vstr(b'Part') + bytes(12) + struct.pack('>Q', start) + bytes(8)
    f += vnum(size) + vnum(0x99) + vnum(disk_obj)
    return body(0x33, f, len(f)), split
records = [disk(0x10, guid_bytes), disk(0x11, bytes([9, 9, 9]) + bytes(13)),
           part(0x20, 0x10, 3000, 500), part(0x21, 0x11, 0, 100), part(0x22, 0x10, 1000, 200, 3)]
slot, group = 4, 1
for i, (r, n) in enumerate(records):
    for k in range(n):
        o = v + slot * VBLK
        img[o:o + 4] = b'VBLK'
        struct.pack_into('>IIHH', img, o + 4, slot, group if n > 1 else i + 100, k, n)
        piece = r[k * (VBLK - 16):(k + 1) * (VBLK - 16)]
        img[o + 16:o + 16 + len(piece)] = piece
        slot += 1
    if n > 1:
        group += 1
while slot % 4:
    img[v + slot * VBLK:v + slot * VBLK + 4] = b'VBLK'
    slot += 1
struct.pack_into('>I', img, v + 4, slot)
save('ldm', img, [(1, LOG_START + 1000, 200), (2, LOG_START + 3000, 500)])
END
for name in acorn sgi sun osf ultrix karma mac ldm; do
	gzip -9 -n -f "$out/$name.img"
done
touch "$out/done"
