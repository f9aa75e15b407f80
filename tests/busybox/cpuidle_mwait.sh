#!/bin/sh
# The test idle driver on two CPUs that offer MONITOR/MWAIT: the MWAIT C1 hint is checked
# against each CPU's leaf 5 and described as firmware's native state, with one notice.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
logged() { dmesg | grep -qF -- "$1"; }

echo "cpuidle_mwait: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check monitor_offered grep -qw monitor /proc/cpuinfo
check driver_load insmod $M/idletest.ko
for cpu in 0 1; do
	check "ffh_state_cpu$cpu" logged "idletest: CPU$cpu state 3: ACPI FFH INTEL MWAIT 0x0"
done
check ffh_logged logged "Monitor-Mwait will be used to enter C-1 state"
check message_once same 1 "$(dmesg | grep -c 'Monitor-Mwait will be used')"
echo "cpuidle_mwait: done"
reboot -f
