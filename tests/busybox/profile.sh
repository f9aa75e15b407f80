#!/bin/sh
# The kernel profiler under Debian's readprofile, switched on after boot through
# /sys/kernel/profiling with "2" (CPU profiling, 4-byte slots) or booted with
# "profile=schedule,1" (schedule()'s callers, 2-byte slots): the file's step, the symbol map's
# hot functions, resets, the tick CPU mask, the refused timer multiplier, and the switch that
# works once.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
logged() { dmesg | grep -qF -- "$1"; }
total() { readprofile -m /boot/System.map | awk '$2 == "total" { print $1 }'; }
busy() { dd if=/dev/zero of=/dev/null bs=4096 count=20000 2>/dev/null; }

echo "profile: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mode=cpu
grep -q "profile=schedule" /proc/cmdline && mode=schedule

if [ $mode = cpu ]; then
	check off_at_boot same 0 "$(cat /sys/kernel/profiling)"
	check no_profile_file fails test -e /proc/profile
	check switched_on sh -c 'echo 2 > /sys/kernel/profiling'
	check profiling_on same 1 "$(cat /sys/kernel/profiling)"
	check enabled logged "kernel profiling enabled (shift: 2)"
	check step same 4 "$(od -An -tu4 -N4 /proc/profile | tr -d ' ')"
	# The upper half of the step, read on its own.
	check step_upper_half same "0 0" "$(dd if=/proc/profile bs=1 skip=2 count=2 2>/dev/null | od -An -tu1 | xargs)"
	check mask_file same 1 "$((0x$(cat /proc/irq/prof_cpu_mask)))"
	busy
	check counts test "$(total)" -gt 0
	readprofile -m /boot/System.map | sort -nr | head -5
	# Hot kernel functions carry the copy and the zeroing of dd's buffer.
	check hot_function eventually sh -c 'readprofile -m /boot/System.map | grep -Eq "(clear|copy|zero|memset|read|write)"'
	# With no CPU in the mask nothing more is counted; a one-byte write resets.
	echo 0 >/proc/irq/prof_cpu_mask
	check mask_cleared same 0 "$((0x$(cat /proc/irq/prof_cpu_mask)))"
	check reset readprofile -r
	busy
	check nothing_counted same 0 "$(total)"
	echo 1 >/proc/irq/prof_cpu_mask
	busy
	before=$(total)
	check counts_again test "$before" -gt 0
	echo 0 >/proc/irq/prof_cpu_mask
	before=$(total)
	# Four bytes are a timer multiplier: refused, and nothing is reset.
	check multiplier_refused fails sh -c 'printf "\001\000\000\000" >/proc/profile'
	check not_reset same "$before" "$(total)"
	# A reset also clears the hits the CPUs' tables still hold: none come back on later reads.
	echo 1 >/proc/irq/prof_cpu_mask
	busy
	echo 0 >/proc/irq/prof_cpu_mask
	check reset_again readprofile -r
	check reset_empty same 0 "$(total)"
	check reset_stays_empty same 0 "$(total)"
	check switched_once fails sh -c 'echo 2 > /sys/kernel/profiling'
else
	check sched_enabled logged "kernel schedule profiling enabled (shift: 1)"
	check sched_on same 2 "$(cat /sys/kernel/profiling)"
	check sched_switched_once fails sh -c 'echo 1 > /sys/kernel/profiling'
	check sched_step same 2 "$(od -An -tu4 -N4 /proc/profile | tr -d ' ')"
	sleep 1
	check sched_counts test "$(total)" -gt 0
	check sleepers_listed eventually sh -c 'readprofile -m /boot/System.map | grep -Eq "(sleep|schedule|wait|idle)"'
fi
echo "profile: done"
reboot -f
