#!/bin/sh
# The remapping unit's cost: the edu test driver maps and unmaps a page against copying one
# (its line is the report).
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "vtd bench: start"
check edu_bench insmod $M/pcitest_edu.ko bench=1
check edu_bench_unbind rmmod pcitest_edu
echo "vtd bench: done"
reboot -f
