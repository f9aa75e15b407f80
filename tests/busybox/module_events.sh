#!/bin/sh
# A module's trace event (modtest_events: "modtest/modtest_hit"): listed and given its files
# when the module comes, all gone with the module and its group; a tracepoint performance event
# on it keeps the module loaded until the event is closed.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
M=/lib/modules/$(uname -r)
T=/sys/kernel/debug/tracing
E=$T/events/modtest/modtest_hit

echo "module_events: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t debugfs debugfs /sys/kernel/debug
check not_listed_before hasnt $T/available_events '^modtest:'
check insmod insmod $M/modtest_events.ko
check listed has $T/available_events '^modtest:modtest_hit$'
check files sh -c "ls $E | tr '\n' ' ' | grep -q '^enable filter format id $'"
check format has $E/format '^	field:int value;	offset:12;	size:4;$'
check print_fmt has $E/format '^print fmt: "value=%d", REC->value$'
check enable sh -c "echo 1 > $E/enable && grep -q '^modtest:modtest_hit$' $T/set_event"
id=$(cat $E/id)
# Counted by a performance event, the module cannot go.
perf_tp_hold $id 3 > /tmp/hold &
check held eventually grep -q '^open$' /tmp/hold
check rmmod_refused sh -c "! rmmod modtest_events 2>/dev/null"
wait
check rmmod rmmod modtest_events
check unlisted hasnt $T/available_events '^modtest:'
check group_gone test ! -e $T/events/modtest
check not_enabled hasnt $T/set_event '^modtest:'
check unknown_id same "error 22" "$(perf_tp_hold $id 0)"
check insmod_again insmod $M/modtest_events.ko
check listed_again has $T/available_events '^modtest:modtest_hit$'
check rmmod_again rmmod modtest_events
echo "module_events: done"
reboot -f
