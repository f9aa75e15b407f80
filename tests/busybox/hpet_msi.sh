#!/bin/sh
# The HPET's comparators with message delivery as per-CPU tick devices: one per CPU, each with
# its own interrupt that ticks; a CPU taken offline gives its comparator back and claims one
# again when it returns; without message delivery, the legacy comparator alone. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# ticked N: comparator N's interrupt has been counted on some CPU.
ticked() { grep "hpet$1\$" /proc/interrupts | awk '{ s = 0; for (i = 2; i <= 5; i++) s += $i; exit s == 0 }'; }
# claimed: the comparators whose interrupts are requested.
claimed() { grep -c 'hpet[2-5]$' /proc/interrupts; }

echo "hpet_msi: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
dmesg > /tmp/dmesg
# Without message delivery the legacy comparator is the HPET's only tick device.
if grep -q ' 0 timers will be used for per-cpu timer' /tmp/dmesg; then
	check no_msi_irqs same 0 "$(claimed)"
	check legacy_device has /proc/timer_list 'Clock Event Device: hpet$'
	echo "hpet_msi: done"
	reboot -f
fi
check msi_timers has /tmp/dmesg 'HPET: 8 timers in total, 4 timers will be used for per-cpu timer'
check msi_irq_2 has /tmp/dmesg 'hpet: hpet2 irq [0-9]+ for MSI'
check msi_irq_5 has /tmp/dmesg 'hpet: hpet5 irq [0-9]+ for MSI'
check four_devices same 4 "$(grep -c 'Clock Event Device: hpet[2-5]' /proc/timer_list)"
check chip has /proc/interrupts 'HPET_MSI-edge +hpet2$'
sleep 1
check ticked_2 ticked 2
check ticked_3 ticked 3
check ticked_4 ticked 4
check ticked_5 ticked 5

dmesg -c > /dev/null
check cpu2_offline sh -c "echo 0 > /sys/devices/system/cpu/cpu2/online"
check three_claimed same 3 "$(claimed)"
check cpu2_online sh -c "echo 1 > /sys/devices/system/cpu/cpu2/online"
dmesg > /tmp/dmesg
check reclaimed has /tmp/dmesg 'hpet: hpet[2-5] irq [0-9]+ for MSI'
check four_again same 4 "$(claimed)"
echo "hpet_msi: done"
reboot -f
