#!/bin/sh
# Suspend to RAM on QEMU's pc machine: /sys/power's files and their refusals, the test levels
# that rehearse each step and come back, a stopped and a traced task left as they were and a
# program that keeps counting, then a real sleep the harness sees through QMP.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "suspend: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /tmp

p=/sys/power
# The console sends a program's lines by interrupt, on whichever processor takes it, while the
# kernel prints its own at once: a line not yet sent would be split by the kernel's. Setting the
# terminal's modes again returns once everything written has gone out.
drain() { stty "$(stty -g)"; }
levels='[none] core processors platform devices freezer'
check states same 'mem disk' "$(cat $p/state)"
check pm_test_levels same "$levels" "$(cat $p/pm_test)"
check state_garbage_refused sh -c "! echo sleep > $p/state"
check state_standby_refused sh -c "! echo standby > $p/state"
check pm_test_garbage_refused sh -c "! echo bogus > $p/pm_test"
check pm_test_unchanged same "$levels" "$(cat $p/pm_test)"

# A program that counts on across the rehearsals.
# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
counter=$!
sleep 100 &
stopped=$!
kill -STOP $stopped
# A task in a trace stop, its tracer waiting beside it.
traced_stop > /tmp/traced &
traced_in_stop() { t=$(cat /tmp/traced 2>/dev/null) && [ -n "$t" ] && has /proc/$t/status '^State:	T \(tracing stop\)'; }
check traced_stopped eventually traced_in_stop
traced=$(cat /tmp/traced)

# Each rehearsal busy-waits five seconds on the writer's processor: the first one, whose delay
# loop is set from the clock's rate. The others measure theirs each time they come up, and on a
# loaded host that measurement can come out many times too long (a wait of minutes).
for level in freezer devices platform processors core; do
	echo $level > $p/pm_test
	drain
	check "pm_test_$level" taskset -c 0 sh -c "echo mem > $p/state"
done
check stopped_stays has /proc/$stopped/status '^State:	T \(stopped\)'
check traced_stays has /proc/$traced/status '^State:	T \(tracing stop\)'
echo none > $p/pm_test
check pm_test_none same "$levels" "$(cat $p/pm_test)"

# The "wakeup" file: the clock may wake the machine and takes exactly "enabled" or "disabled";
# the host bridge cannot, reads an empty line and takes nothing.
w=/sys/class/rtc/rtc0/device/power/wakeup
check wakeup_enabled same enabled "$(cat $w)"
check wakeup_disable sh -c "echo disabled > $w"
check wakeup_reads_disabled same disabled "$(cat $w)"
check wakeup_garbage_refused sh -c "! echo enable > $w"
check wakeup_kept same disabled "$(cat $w)"
check wakeup_enable sh -c "echo enabled > $w"
n=/sys/bus/pci/devices/0000:00:00.0/power/wakeup
check wakeup_cannot_there test -f $n
check wakeup_cannot_empty same "" "$(cat $n)"
check wakeup_cannot_refused sh -c "! echo enabled > $n"

check counter_runs sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"

# A real sleep: the harness sees QMP report the guest suspended and ends the run.
echo "suspend: entering mem"
drain
echo mem > $p/state
echo "suspend: back"
