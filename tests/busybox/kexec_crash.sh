#!/bin/sh
# A crash image loaded into the area "crashkernel=" reserved (a page outside it refused), then
# a crash: the capture program at the area's start speaks. Each check prints "check NAME: ok"
# or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "kexec_crash: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
check outside same "kexec_crash: outside: error 99" "$(kexec_crash outside)"
check nothing_loaded same 0 "$(cat /sys/kernel/kexec_crash_loaded)"
check load same "kexec_crash: load: loaded" "$(kexec_crash load)"
check loaded same 1 "$(cat /sys/kernel/kexec_crash_loaded)"
echo "kexec_crash: crashing"
sleep 1  # the console's lines reach the serial port before the crash stops everything
echo c > /proc/sysrq-trigger
echo "kexec_crash: still here"
