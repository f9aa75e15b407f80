#!/bin/sh
# The capture kernel loaded into the crash area with a core header naming each CPU's crash
# note, then a crash: a panic (init ends), or with "capture_oops" on the command line an oops
# of a child with kernel.panic_on_oops set. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "kexec_capture: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
check notes_cpu0 has /sys/devices/system/cpu/cpu0/crash_notes '^[0-9a-f]+$'
check notes_cpu1 has /sys/devices/system/cpu/cpu1/crash_notes '^[0-9a-f]+$'
check load same "kexec_crash: capture: loaded" \
	"$(kexec_crash capture /boot/capture /boot/capture.cpio.gz 'console=ttyS0 panic=1 maxcpus=1')"
check loaded same 1 "$(cat /sys/kernel/kexec_crash_loaded)"
sleep 1  # the console's lines reach the serial port before the crash stops everything
if grep -q capture_oops /proc/cmdline; then
	echo "kexec_capture: oops"
	echo 1 > /proc/sys/kernel/panic_on_oops
	sh -c 'echo c > /proc/sysrq-trigger'
else
	echo "kexec_capture: panic"
	exit 0
fi
echo "kexec_capture: still here"
