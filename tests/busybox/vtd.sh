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
# The remapping unit's fault interrupt, where there is one, moves like any message interrupt:
# its message is rewritten in the unit's own registers.
dmar_irq_moves() {
	irq=$(grep DMAR_MSI /proc/interrupts | cut -d: -f1 | tr -d ' ')
	[ -n "$irq" ] || return 0
	echo 1 > /proc/irq/$irq/smp_affinity && same 00000001 "$(cat /proc/irq/$irq/smp_affinity)"
}
check dmar_irq_affinity dmar_irq_moves
echo "vtd: done"
reboot -f
