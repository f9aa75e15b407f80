#!/bin/sh
# Hibernation driven by a program through /dev/snapshot, the image kept on the RAM disk whose
# data lives in an ivshmem store that outlasts QEMU. The first boot's program freezes, makes the
# image, reads it out to the disk and powers off; on the second boot the program writes it back
# and restores it, and the first boot's program, shell and files are back.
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

if snapshot_cycle stored $D; then
	echo "snapshot_cycle: second boot"
	snapshot_cycle restore $D
	echo "snapshot_cycle: not resumed"
	poweroff -f
fi

echo "snapshot_cycle: first boot"
echo "written before" > /tmp/before
# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
check snapshot_cycle snapshot_cycle $D
check file_kept same "written before" "$(cat /tmp/before)"
check counter_runs sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"
echo "snapshot_cycle: done"
poweroff -f
