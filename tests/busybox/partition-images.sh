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
touch "$out/done"
