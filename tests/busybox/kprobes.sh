#!/bin/sh
# Kernel probes from the test module kprobetest on its own instructions (handlers, boosting,
# calls, jumps, faults, aggregates, bad probes, re-entry, return and jump probes), then the
# debugfs files: the listing with a disabled probe and a gone one after kprobe_target leaves,
# and the global switch logging each change once.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
logged_times() { dmesg | grep -cF -- "$1"; }
M=/lib/modules/$(uname -r)
K=/sys/kernel/debug/kprobes
R=/sys/module/kprobetest/parameters/run

echo "kprobes: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t debugfs debugfs /sys/kernel/debug
check files sh -c "ls -l $K/list | grep -q '^-r--r--r-- ' && ls -l $K/enabled | grep -q '^-rw------- '"
check enabled_at_start same 1 "$(cat $K/enabled)"
check empty_list same "" "$(cat $K/list)"
check insmod insmod $M/kprobetest.ko
for c in handlers boost call jcc fault aggregate bad reenter kretprobe jprobe; do
	check $c sh -c "echo $c > $R"
done
check unknown_case_refused sh -c "! echo nothing > $R 2>/dev/null"
check none_left same "" "$(cat $K/list)"

check target_insmod insmod $M/kprobe_target.ko
check hold sh -c "echo hold > $R"
cat $K/list
# Two probes at one address, each listed: "address  k  symbol+0x0  module " and the flag.
check listed same 2 "$(grep -cE '^[0-9a-f]{8}  k  kpt_target_fn\+0x0  kprobe_target ' $K/list)"
check disabled_listed same 1 "$(grep -c '\[DISABLED\]$' $K/list)"

check disable_all sh -c "echo 0 > $K/enabled"
check disable_all_again sh -c "echo 0 > $K/enabled"
check disabled_once same 1 "$(logged_times 'Kprobes globally disabled')"
check disarmed same 0 "$(cat $K/enabled)"
check ignored_write sh -c "echo x > $K/enabled"
check still_disarmed same 0 "$(cat $K/enabled)"
check enable_all sh -c "echo 1 > $K/enabled"
check enabled_once same 1 "$(logged_times 'Kprobes globally enabled')"

check target_rmmod rmmod kprobe_target
cat $K/list
check gone_listed same 2 "$(grep -c '\[GONE\]$' $K/list)"
check rmmod rmmod kprobetest
check list_emptied same "" "$(cat $K/list)"
echo "kprobes: done"
reboot -f
