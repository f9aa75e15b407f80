#!/bin/sh
# Bouncing under BusyBox at 2 GiB: the RAM disk reaches low memory only, so direct I/O from
# user pages in high memory goes through bounce copies; the disk fails any request that
# reaches it above its limit. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "bounce: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
N=/dev/rdisk0
check highmem sh -c "grep -q '^HighTotal: *[1-9]' /proc/meminfo"
check insmod insmod $M/rdisk.ko size_kb=8192 bounce=1
mknod $N b 254 0
check direct_io /bin/blkdev_io $N 512
check bounced sh -c "[ \$(cat /sys/module/rdisk/parameters/bounced) -gt 0 ]"
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=512 2>/dev/null
check dd_round_trip sh -c "dd if=/tmp/pattern of=$N bs=4096 conv=notrunc 2>/dev/null && dd if=$N bs=4096 count=512 2>/dev/null | cmp - /tmp/pattern"
check direct_dd sh -c "dd if=$N of=/tmp/direct bs=4096 count=512 iflag=direct 2>/dev/null && cmp /tmp/direct /tmp/pattern"
# The count is folded from each CPU's share about once a second: it settles, not at once.
no_bounce() { [ "$(sed -n 's/^nr_bounce //p' /proc/vmstat)" = 0 ]; }
check no_bounce_left eventually no_bounce
check rmmod rmmod rdisk
# A protected disk that bounces: its tuples travel with the bounce copies, so direct reads
# verify (a read whose copy came without them would fail with EIO).
check insmod_integrity insmod $M/rdisk.ko size_kb=8192 bounce=1 integrity=1
check integrity_format same rdisk-sum "$(cat /sys/block/rdisk0/integrity/format)"
check integrity_direct_io /bin/blkdev_io $N 512
check integrity_direct_dd sh -c "dd if=/tmp/pattern of=$N bs=4096 oflag=direct conv=notrunc 2>/dev/null && dd if=$N of=/tmp/direct bs=4096 count=512 iflag=direct 2>/dev/null && cmp /tmp/direct /tmp/pattern"
check integrity_bounced sh -c "[ \$(cat /sys/module/rdisk/parameters/bounced) -gt 0 ]"
check integrity_no_bounce_left eventually no_bounce
check rmmod_integrity rmmod rdisk
echo "bounce: done"
reboot -f
