#!/bin/sh
# The hibernation benchmark: the image written to swap on the ivshmem RAM disk against dd of the
# same amount to the same disk in the same run (synchronous, through the page cache). The
# kernel prints "PM: Wrote K kbytes in S seconds"; dd's line below has the same form.
export PATH=/bin:/sbin
cd /
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
M=/lib/modules/$(uname -r)
D=/dev/rdisk0
echo "hibernate bench: start"
insmod $M/rdisk.ko size_kb=262144 ivshmem=1 || echo "hibernate bench: FAIL insmod"
mknod $D b 254 0
# 64 MiB of program data for the image to carry.
dd if=/dev/urandom of=/tmp/fill bs=65536 count=1024 2>/dev/null
# Centiseconds since boot.
now() { read up idle < /proc/uptime; echo "${up%.*}${up#*.}"; }
kb=$((64 * 1024 + 16 * 1024))
start=$(now)
dd if=/dev/zero of=$D bs=65536 count=$((kb / 64)) conv=fsync 2>/dev/null || echo "hibernate bench: FAIL dd"
stop=$(now)
cs=$((stop - start))
[ $cs -gt 0 ] || cs=1
echo "hibernate bench: dd wrote $kb kbytes in $((cs / 100)).$(printf %02d $((cs % 100))) seconds"
mkswap $D > /dev/null && swapon $D || echo "hibernate bench: FAIL swap"
echo shutdown > /sys/power/disk
echo disk > /sys/power/state
echo "hibernate bench: FAIL still running"
