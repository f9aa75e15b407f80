#!/bin/sh
# DMA behind the remapping unit: the edu test driver's checks report on the console (the boot
# test awaits those lines); the driver binds, runs them and unbinds.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "vtd: start"
check edu_remap insmod $M/pcitest_edu.ko remap=1
check edu_unbind rmmod pcitest_edu
echo "vtd: done"
reboot -f
