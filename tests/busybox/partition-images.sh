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
touch "$out/done"
