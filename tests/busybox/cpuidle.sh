#!/bin/sh
# The CPU idle framework with the test idle driver idletest on two CPUs: the class files, each
# CPU's states with the framework's polling state first, time spent in the driver's states,
# and switching governors through "current_governor" ("cpuidle_sysfs_switch" is on).
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
logged() { dmesg | grep -qF -- "$1"; }
K=/sys/devices/system/cpu/cpuidle
S=/sys/devices/system/cpu/cpu0/cpuidle

echo "cpuidle: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check no_driver same none "$(cat $K/current_driver)"
check governors same "ladder menu " "$(cat $K/available_governors)"
check best_rated same menu "$(cat $K/current_governor)"
check driver_load insmod $M/idletest.ko
check driver same idletest "$(cat $K/current_driver)"
check poll_state same "C0 CPUIDLE CORE POLL IDLE 0" "$(cat $S/state0/name) $(cat $S/state0/desc) $(cat $S/state0/latency)"
check halt_state same "C1 test halt 1" "$(cat $S/state1/name) $(cat $S/state1/desc) $(cat $S/state1/latency)"
check second_cpu same C2 "$(cat /sys/devices/system/cpu/cpu1/cpuidle/state2/name)"
sleep 1
check halts_counted test "$(cat $S/state1/usage)" -gt 0 -o "$(cat $S/state2/usage)" -gt 0
t1=$(cat $S/state1/time)
t2=$(cat $S/state2/time)
sleep 1
check halt_time_grows test "$(cat $S/state1/time)" -gt "$t1" -o "$(cat $S/state2/time)" -gt "$t2"
# Every pass through the framework's idle call ends with a power_end record.
check debugfs mount -t debugfs none /sys/kernel/debug
T=/sys/kernel/debug/tracing
check idle_end_set sh -c "echo power:power_end > $T/set_event"
check idle_end_traced sh -c "timeout 5 head -n 1 $T/trace_pipe | grep -q 'power_end: dummy=65535$'"
: > $T/set_event
# A latency limit of 0 while the file is open: only the polling state is entered.
minor=$(awk '$2 == "cpu_dma_latency" { print $1 }' /proc/misc)
mknod /dev/cpu_dma_latency c 10 "$minor"
exec 4>/dev/cpu_dma_latency
printf '\000\000\000\000' >&4
sleep 1
c1=$(cat $S/state1/usage)
c2=$(cat $S/state2/usage)
p0=$(cat $S/state0/usage)
sleep 1
check latency_zero_polls same "$c1 $c2" "$(cat $S/state1/usage) $(cat $S/state2/usage)"
check polling_counted test "$(cat $S/state0/usage)" -gt "$p0"
exec 4>&-
check blank_refused fails sh -c "printf 'ladder ' > $K/current_governor"
check unknown_refused fails sh -c "echo nosuch > $K/current_governor"
check overlong_refused fails sh -c "echo menumenumenumenum > $K/current_governor"
check governor_unchanged same menu "$(cat $K/current_governor)"
check to_ladder sh -c "echo ladder > $K/current_governor"
check ladder_now same ladder "$(cat $K/current_governor)"
check switch_logged logged "cpuidle: using governor ladder"
before=$(cat $S/state2/usage)
sleep 1
check ladder_goes_deep test "$(cat $S/state2/usage)" -gt "$before"
check back_to_menu sh -c "echo menu > $K/current_governor"
# Each registered device holds its driver's module.
check driver_held fails rmmod idletest
check still_there same idletest "$(cat $K/current_driver)"
echo "cpuidle: done"
reboot -f
