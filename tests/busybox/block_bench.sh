#!/bin/sh
# The block benchmark: the RAM disk module's disk, read and written by blk_bench, then shared
# by three readers under cfq, deadline and noop (sched_bench).
export PATH=/bin:/sbin
cd /
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "block bench: start"
insmod $M/rdisk.ko size_kb=8192 || echo "block bench: FAIL insmod"
mknod /dev/rdisk0 b 254 0
/bin/blk_bench /dev/rdisk0 || echo "block bench: FAIL blk_bench"
rmmod rdisk
# The schedulers on a disk whose requests take 1 ms (the timer wheel makes it at least two
# ticks): two sequential readers and a random one.
insmod $M/rdisk.ko size_kb=8192 delay_us=1000 || echo "block bench: FAIL insmod"
/bin/sched_bench /dev/rdisk0 /sys/block/rdisk0/queue/scheduler cfq deadline noop || echo "block bench: FAIL sched_bench"
rmmod rdisk
# The same on a disk whose requests take 100 us, kept by a high-resolution timer, in five turns:
# one turn is too short to stand for the host.
echo "block bench: 100 us requests"
insmod $M/rdisk.ko size_kb=8192 delay_us=100 delay_hr=1 || echo "block bench: FAIL insmod"
/bin/sched_bench -r 5 /dev/rdisk0 /sys/block/rdisk0/queue/scheduler cfq deadline noop || echo "block bench: FAIL sched_bench"
rmmod rdisk
echo "block bench: done"
reboot -f
