#!/bin/sh
# The swap benchmark: twice the machine's memory through swap on the RAM disk (its data in an
# ivshmem BAR), against O_DIRECT writes and reads of as many bytes on the same disk.
export PATH=/bin:/sbin
cd /
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "swap bench: start"
insmod $M/rdisk.ko size_kb=196608 ivshmem=1 || echo "swap bench: FAIL insmod"
mknod /dev/rdisk0 b 254 0
mkswap /dev/rdisk0 > /dev/null || echo "swap bench: FAIL mkswap"
swapon /dev/rdisk0 || echo "swap bench: FAIL swapon"
mb=$(awk '$1 == "MemTotal:" { print int($2 / 1024) * 2 }' /proc/meminfo)
swap_bench "$mb" /dev/rdisk0 || echo "swap bench: FAIL swap_bench"
echo "swap bench: done"
reboot -f
