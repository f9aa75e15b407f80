#!/bin/sh
# Address translation services under the remapping unit: the virtio RNG behind a root port
# advertises them; its test driver maps a page, and Debian's lspci reads the control register.
export PATH=/bin:/sbin:/usr/bin
export LD_LIBRARY_PATH=/lib/i386-linux-gnu
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "vtd ats: start"
rng=$(grep -l 0x1044 /sys/bus/pci/devices/*/device | head -n 1)
rng=$(basename $(dirname $rng))
lspci -vvv -s $rng > /tmp/before
check ats_cap has /tmp/before 'Address Translation Service \(ATS\)'
check ats_off_unbound has /tmp/before 'ATSCtl:[[:space:]]+Enable-'
check ats_bind insmod $M/pcitest_ats.ko
lspci -vvv -s $rng > /tmp/after
check ats_on_mapped has /tmp/after 'ATSCtl:[[:space:]]+Enable\+'
echo "vtd ats: done"
reboot -f
