#!/bin/sh
# Task statistics on two CPUs: the family's start-up line, the test program's registrations,
# records and notices, Debian's iotop-c listing the tasks; booted with "nodelayacct"
# the records carry no delays. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
logged() { dmesg | grep -qF -- "$1"; }

echo "taskstats: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
check registered logged "registered taskstats version 1"
if grep -q nodelayacct /proc/cmdline; then
	taskstats_check nodelay
	echo "taskstats: done"
	reboot -f
fi
taskstats_check
# iotop-c reads every task's record through the family while a dd writes a RAM disk.
insmod /lib/modules/$(uname -r)/rdisk.ko size_kb=8192
mknod /dev/rdisk0 b 254 0
(for i in 1 2 3 4 5 6; do dd if=/dev/zero of=/dev/rdisk0 bs=64k count=128 conv=fsync 2>/dev/null; sleep 0.5; done) &
iotop-c -b -n 2 -d 1 >/tmp/iotop 2>&1
check iotop_header has /tmp/iotop 'Total DISK READ'
check iotop_tasks has /tmp/iotop '^ +1 be/4 root .* (sh|init)$'
wait
echo "taskstats: done"
reboot -f
