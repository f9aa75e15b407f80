#!/bin/sh
# CPU frequency scaling with the test frequency driver freqtest on two CPUs: the policy files,
# the ondemand governor's tunables and their limits, the performance governor at the limits the
# user sets, refused requests, a CPU that keeps its governor across going offline, the clock's
# listener, and Debian's cpufreq-info and cpufreq-set on the same policies. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
logged() { dmesg | grep -qF -- "$1"; }

echo "cpufreq: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
C=/sys/devices/system/cpu/cpu0/cpufreq
O=/sys/devices/system/cpu/cpufreq/ondemand

check no_policy_yet fails test -e $C
check driver_load insmod $M/freqtest.ko
check driver same freqtest "$(cat $C/scaling_driver)"
check limits same "800000 2000000 100000" "$(cat $C/cpuinfo_min_freq) $(cat $C/cpuinfo_max_freq) $(cat $C/cpuinfo_transition_latency)"
check steps same "800000 1200000 1600000 2000000 " "$(cat $C/scaling_available_frequencies)"
check governors same "performance ondemand " "$(cat $C/scaling_available_governors)"
check default_governor same ondemand "$(cat $C/scaling_governor)"
check own_clock same 0 "$(cat $C/affected_cpus)"
check second_cpu same 1 "$(cat /sys/devices/system/cpu/cpu1/cpufreq/affected_cpus)"
check setspeed same "<unsupported>" "$(cat $C/scaling_setspeed)"

check ondemand_files test -e $O/up_threshold -a -e $O/sampling_rate_min
# Idle, ondemand comes down to the lowest step; a busy loop on each CPU takes them to the top.
at() { [ "$(cat /sys/devices/system/cpu/cpu$1/cpufreq/scaling_cur_freq)" = "$2" ]; }
check ondemand_idle_low eventually at 0 800000
while :; do :; done &
busy0=$!
while :; do :; done &
busy1=$!
check ondemand_busy_high eventually at 0 2000000
kill $busy0 $busy1
check ondemand_back_low eventually at 0 800000
check up_threshold_10 fails sh -c "echo 10 > $O/up_threshold"
check up_threshold_101 fails sh -c "echo 101 > $O/up_threshold"
check up_threshold_garbage fails sh -c "echo many > $O/up_threshold"
check up_threshold_11 sh -c "echo 11 > $O/up_threshold"
check up_threshold_100 sh -c "echo 100 > $O/up_threshold"
echo 1 > $O/sampling_rate
check sampling_rate_floor same "$(cat $O/sampling_rate_min)" "$(cat $O/sampling_rate)"
check bias_capped sh -c "echo 5000 > $O/powersave_bias && [ \$(cat $O/powersave_bias) = 1000 ]"
echo 0 > $O/powersave_bias
check per_policy_copy same "$(cat $O/up_threshold)" "$(cat $C/ondemand/up_threshold)"
check deprecated_notice logged "CPUFREQ: Per core ondemand sysfs interface is deprecated - up_threshold"

check to_performance sh -c "echo performance > $C/scaling_governor"
check at_maximum same 2000000 "$(cat $C/scaling_cur_freq)"
check hardware_agrees same 2000000 "$(cat $C/cpuinfo_cur_freq)"
check cpuinfo_mhz has /proc/cpuinfo '^cpu MHz[[:space:]]+: 2000\.000$'
check ondemand_files_gone_from_policy fails test -e $C/ondemand
echo 1200000 > $C/scaling_max_freq
check max_lowered same "1200000 1200000" "$(cat $C/scaling_max_freq) $(cat $C/scaling_cur_freq)"
check clock_listener logged "Marking TSC unstable due to cpufreq changes"
check max_below_min fails sh -c "echo 700000 > $C/scaling_max_freq"
check max_garbage fails sh -c "echo fast > $C/scaling_max_freq"
check setspeed_refused fails sh -c "echo 1200000 > $C/scaling_setspeed"
check max_unchanged same 1200000 "$(cat $C/scaling_max_freq)"
echo 1300000 > $C/scaling_max_freq
check max_between_steps same 1200000 "$(cat $C/scaling_cur_freq)"
echo 2000000 > $C/scaling_max_freq
check unknown_governor fails sh -c "echo nosuchgov > $C/scaling_governor"
check governor_kept same performance "$(cat $C/scaling_governor)"

echo performance > /sys/devices/system/cpu/cpu1/cpufreq/scaling_governor
echo 0 > /sys/devices/system/cpu/cpu1/online
check offline_no_policy fails test -e /sys/devices/system/cpu/cpu1/cpufreq/scaling_governor
echo 1 > /sys/devices/system/cpu/cpu1/online
check governor_remembered same performance "$(cat /sys/devices/system/cpu/cpu1/cpufreq/scaling_governor)"

check back_to_ondemand sh -c "echo ondemand > $C/scaling_governor"

# Debian's cpufrequtils read the same files and set governors and limits through them.
check info_driver same freqtest "$(cpufreq-info -c 0 -d)"
check info_limits same "800000 2000000" "$(cpufreq-info -c 0 -l)"
check info_policy same "800000 2000000 ondemand" "$(cpufreq-info -c 0 -p)"
check info_governors same "performance ondemand" "$(cpufreq-info -c 0 -g)"
check info_affected same 1 "$(cpufreq-info -c 1 -a)"
cpufreq-info > /tmp/cpufreq-info 2>&1
check info_report has /tmp/cpufreq-info 'driver: freqtest'
check set_performance cpufreq-set -c 1 -g performance
check set_performance_file same performance "$(cat /sys/devices/system/cpu/cpu1/cpufreq/scaling_governor)"
check set_performance_top same 2000000 "$(cat /sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq)"
check set_max cpufreq-set -c 1 -u 1200000
check set_max_file same "1200000 1200000" "$(cat /sys/devices/system/cpu/cpu1/cpufreq/scaling_max_freq) $(cat /sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq)"
check set_unknown_refused fails cpufreq-set -c 1 -g nosuchgov
check set_unknown_kept same performance "$(cpufreq-info -c 1 -p | cut -d' ' -f3)"
cpufreq-set -c 1 -u 2000000
cpufreq-set -c 1 -g ondemand
check driver_unload rmmod freqtest
check policy_gone fails test -e $C
echo "cpufreq: done"
reboot -f
