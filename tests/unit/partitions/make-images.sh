#!/bin/sh
# Partitioned disk images made by Debian's tools, each with the tool's own listing turned into
# "number start size" lines (512-byte sectors): IMAGE.img and IMAGE.expect in DIR.
# A tool that is missing leaves its images out; the test says which it could not check.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -f ./*.img ./*.expect ./*.listing
PATH=$PATH:/usr/sbin:/sbin

image() { rm -f "$1.img"; dd if=/dev/zero of="$1.img" bs=512 count="$2" status=none; }

# parted's machine listing in sectors: "N:STARTs:ENDs:SIZEs:..." lines.
parted_expect() {
	parted -s -m "$1.img" unit s print > "$1.listing"
	sed -n 's/^\([0-9]*\):\([0-9]*\)s:[0-9]*s:\([0-9]*\)s:.*/\1 \2 \3/p' "$1.listing" > "$1.expect"
}

if command -v sfdisk >/dev/null 2>&1; then
	# Two primaries, an extended partition and three logical ones.
	image msdos 32768
	sfdisk -q msdos.img > /dev/null <<'END'
label: dos
start=2048, size=4096, type=83
start=6144, size=2048, type=82
start=8192, size=22528, type=5
start=10240, size=4096, type=83
start=16384, size=6144, type=83
start=24576, size=4096, type=fd
END
	sfdisk -d msdos.img > msdos.listing
	# The kernel shows an extended partition as a stub over its first record: two sectors.
	sed -n 's/^msdos.img\([0-9]*\) : start= *\([0-9]*\), size= *\([0-9]*\), type=\(.*\)/\1 \2 \3 \4/p' msdos.listing |
		while read -r n s z t; do
			[ "$t" = 5 ] && z=2
			echo "$n $s $z"
		done > msdos.expect
fi

if command -v sgdisk >/dev/null 2>&1; then
	image gpt 16384
	sgdisk -o -n 1:2048:4095 -n 2:4096:8191 -n 4:8192:12287 -t 4:fd00 gpt.img > /dev/null
	sgdisk -p gpt.img > gpt.listing
	sed -n 's/^ *\([0-9][0-9]*\) *\([0-9][0-9]*\) *\([0-9][0-9]*\) .*/\1 \2 \3/p' gpt.listing |
		while read -r n s e; do echo "$n $s $((e - s + 1))"; done > gpt.expect
fi

if command -v parted >/dev/null 2>&1; then
	# Labels without partition types take a file system type first; SGI's volume header
	# holds the first 4096 sectors.
	for spec in sun:ext2:4096 dvh:primary_ext2:4096 mac:primary:2048 amiga:primary:2048 atari:primary:2048; do
		label=${spec%%:*}
		kind=$(echo "$spec" | cut -d: -f2 | tr _ ' ')
		first=${spec##*:}
		image "$label" 49152
		# shellcheck disable=SC2086
		if parted -s "$label.img" mklabel "$label" mkpart $kind "${first}s" 20479s \
			mkpart $kind 20480s 40959s > /dev/null 2>&1; then
			parted_expect "$label"
		else
			rm -f "$label.img"
		fi
	done
fi
touch done
