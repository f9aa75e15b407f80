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
touch "$out/done"
