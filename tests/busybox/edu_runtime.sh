#!/bin/sh
# Run-time power management of QEMU's edu (at 00:05.0) through its test driver with
# "runtime=1": left idle after probe it is suspended once the delay has passed (its memory
# decoding off), an access resumes it first and answers, a second access while it is active
# resumes nothing, and idle again it is suspended again. Each check prints "check NAME: ok" or
# "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "edu_runtime: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
F=/sys/bus/pci/devices/0000:00:05.0
D=/sys/bus/edu_rpm/devices/edu-rpm.0000:00:05.0

check driver_load insmod $M/pcitest_edu.ko runtime=1
# "suspends resumes" of the child device; idle checks are counted before them.
sr() { cut -d' ' -f2,3 $D/counts; }
sr_is() { [ "$(sr)" = "$1" ]; }
idles_cover() { set -- $(cat $D/counts); [ "$1" -ge "$2" ]; }
# The command register's memory-space bit (bit 1 of its low byte).
decodes() { [ $((0x$(od -An -tx1 -j4 -N1 $F/config | tr -d ' ') & 2)) = 2 ]; }
off() { ! decodes; }

check suspended_when_idle eventually sr_is "1 0"
check decoding_off off
check access_resumes same ok "$(cat $D/liveness)"
check resumed_once sr_is "1 1"
# Active and within the delay: both accesses find it on, and the timer starts again after each.
check accesses_while_active same "ok ok" "$(cat $D/liveness $D/liveness | tr '\n' ' ' | sed 's/ $//')"
check no_resume_while_active sr_is "1 1"
check suspended_again eventually sr_is "2 1"
check idle_checks_counted idles_cover
check decoding_off_again off
check second_access same ok "$(cat $D/liveness)"
check resumed_again sr_is "2 2"
logged() { dmesg | grep -q "pcitest_edu 0000:00:05.0: edu runtime $1\$"; }
check logged_idle logged idle
check logged_suspend logged suspend
check logged_resume logged resume
check driver_unload rmmod pcitest_edu
check child_gone sh -c "! test -e $D"
echo "edu_runtime: done"
reboot -f
