#!/bin/sh
# Hibernation to a swap area on the RAM disk, whose data lives in an ivshmem store that outlasts
# QEMU. The first boot finds the swap signature, writes the image and powers off; the second
# finds the image signature, names the disk as the resume device and is back in the first
# boot's tasks: its files, a counting program and the disk's swap signature. A spoiled image is
# refused, its signature already reset, and the second boot goes on.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /tmp
M=/lib/modules/$(uname -r)
D=/dev/rdisk0
insmod $M/rdisk.ko size_kb=65536 ivshmem=1
mknod $D b 254 0
sig() { dd if=$D bs=1 skip=4086 count=10 2>/dev/null | tr -d '\000'; }
word() { dd if=$D bs=1 skip=$1 count=4 2>/dev/null | od -An -tu4 | tr -d ' '; }

# "hib_spoil=version", "hib_spoil=frames" or "hib_spoil=map" on the command line: the image on
# the disk is changed before the resume, as another kernel build's or a damaged one would be.
spoil() {
	map=$(word 4064)
	case $1 in
	version) at=$(($(word $((map * 4096))) * 4096 + 392)); bytes='\001\001\001\001' ;;
	frames) at=$(($(word $((map * 4096 + 8))) * 4096)); bytes='\360\377\377\377' ;;
	# The first map page lists no block for the image's sixth page.
	map) at=$((map * 4096 + 5 * 8)); bytes='\000\000\000\000\000\000\000\000' ;;
	esac
	printf "$bytes" | dd of=$D bs=1 seek=$at conv=notrunc 2>/dev/null
	sync
}

if [ "$(sig)" = S1SUSPEND ]; then
	echo "hibernate_resume: second boot"
	[ -n "$hib_spoil" ] && spoil $hib_spoil
	# Never returns when the image is entered.
	echo 254:0 > /sys/power/resume
	echo "hibernate_resume: not resumed"
	echo 3 > /proc/sys/vm/drop_caches
	check signature_reset_unread same SWAPSPACE2 "$(sig)"
	poweroff -f
fi

echo "hibernate_resume: first boot"
check mkswap sh -c "mkswap $D > /dev/null"
check swap_signature same SWAPSPACE2 "$(sig)"
check swapon swapon $D
echo "written before" > /tmp/before
# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
# "hib_mode=MODE" on the command line: how the machine goes down after writing the image.
echo ${hib_mode:-shutdown} > /sys/power/disk
echo disk > /sys/power/state
echo "hibernate_resume: back"
check file_kept same "written before" "$(cat /tmp/before)"
check counter_runs sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"
# The disk itself, not what the first boot cached of it.
sync
echo 3 > /proc/sys/vm/drop_caches
check signature_reset same SWAPSPACE2 "$(sig)"
check swap_listed sh -c "grep -q '^$D' /proc/swaps"
echo "hibernate_resume: done"
poweroff -f
