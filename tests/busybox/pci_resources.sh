#!/bin/sh
# Where every BAR and ROM of every PCI function went: each placed one is in /proc/iomem or
# /proc/ioports under its function's name, and a ROM does not decode. The placements are listed
# ("pci-bar", "pci-rom" lines) for the boot harness to compare with what QEMU reports. Then
# each ROM is read through its sysfs file.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "pci-resources: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
cat /proc/iomem > /tmp/iomem
cat /proc/ioports > /tmp/ioports

# config_byte DIR OFFSET: one byte of the function's configuration space, in decimal.
config_byte() { dd if="$1/config" bs=1 skip="$2" count=1 2>/dev/null | od -An -tu1 | tr -d ' '; }

for d in /sys/bus/pci/devices/*; do
	dev=${d##*/}
	i=0
	while read start end flags; do
		if [ $i -le 6 ] && [ $((start)) -ne 0 ]; then
			if [ $((flags & 0x100)) -ne 0 ]; then
				tree=/tmp/ioports
				s=$(printf '%04x' $((start)))
				e=$(printf '%04x' $((end)))
			else
				tree=/tmp/iomem
				s=$(printf '%08x' $((start)))
				e=$(printf '%08x' $((end)))
			fi
			check "placed_${dev}_$i" has $tree "^ *$s-$e : $dev\$"
			if [ $i -eq 6 ]; then
				# The ROM register: 0x30, or 0x38 on a bridge.
				off=48
				[ $(($(config_byte $d 14) & 0x7f)) -eq 1 ] && off=56
				echo "pci-rom $dev $s $e $(($(config_byte $d $off) & 1))"
			else
				echo "pci-bar $dev $i $s $e"
			fi
		fi
		i=$((i + 1))
	done < $d/resource
done
echo "pci-resources: listed"

# Each ROM reads through its "rom" file once enabled there: an image's signature first, and the
# ROM off again afterwards; "0" and a newline turns reading off.
for rom in /sys/bus/pci/devices/*/rom; do
	[ -e "$rom" ] || continue
	d=${rom%/rom}
	dev=${d##*/}
	echo 1 > $rom
	check "rom_read_$dev" same "55aa" "$(dd if=$rom bs=2 count=1 2>/dev/null | od -An -tx1 | tr -d ' ')"
	off=48
	[ $(($(config_byte $d 14) & 0x7f)) -eq 1 ] && off=56
	check "rom_off_after_read_$dev" same 0 $(($(config_byte $d $off) & 1))
	echo 0 > $rom
	check "rom_read_refused_$dev" sh -c "! cat $rom > /dev/null 2>&1"
done
reboot -f
