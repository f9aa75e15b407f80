#!/bin/sh
# Regenerates the fixture archives with Debian's own compressors:
#   sh make-fixtures.sh   (run in this folder)
# plain.bin: 110000 bytes of text lines from a fixed pseudo-random sequence, with a run of
# 5000 equal bytes (the run-length paths) in the middle.
set -e
awk 'BEGIN {
	split("alpha beta gamma delta kernel page slab inode block queue timer", w, " ")
	x = 12345; out = ""
	while (length(out) < 110000) {
		x = (x * 1103515245 + 12345) % 2147483648
		out = out sprintf("line %d: %s %s %d\n", x % 9973, w[1 + x % 11], w[1 + int(x / 7) % 11], x % 1000)
		if (length(out) > 70000 && !run) {
			for (i = 0; i < 5000; i++)
				out = out "A"
			run = 1
		}
	}
	printf "%s", substr(out, 1, 110000)
}' > plain.bin
gzip -9 -k -f plain.bin && mv plain.bin.gz plain.gz     # header with the file name
bzip2 -1 < plain.bin > plain.bz2                       # two 100k blocks
xz --format=lzma --lzma1=preset=6,dict=4KiB < plain.bin > plain.lzma   # small window
