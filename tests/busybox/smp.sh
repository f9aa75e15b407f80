#!/bin/sh
# BusyBox's shell as the first process on several CPUs: pinning, the per-CPU counters, and a
# CPU taken offline under load and brought back. Each check prints "check NAME: ok" or
# "check NAME: FAIL ..."; the boot test expects every ok line in order.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# The user time of one CPU's /proc/stat line.
cpu_user() { grep "^cpu$1 " /proc/stat | cut -d' ' -f2; }
# A fixed amount of work whose result is known: the sum of 1..N.
work() { s=0; i=0; while [ $i -lt $1 ]; do i=$((i + 1)); s=$((s + i)); done; echo $s; }

mount -t proc proc /proc
mount -t sysfs sysfs /sys
cpus=$(grep -c '^processor' /proc/cpuinfo)
echo "smp: start with $cpus CPUs"

if grep -q 'maxcpus=2' /proc/cmdline; then
	# Two CPUs started at boot; the third comes through its online file.
	check maxcpus_two same 2 "$(nproc)"
	# Down to one CPU the lock prefixes go; with a second one back they return.
	check second_offline sh -c 'echo 0 > /sys/devices/system/cpu/cpu1/online'
	check one_online same 1 "$(nproc)"
	check second_online sh -c 'echo 1 > /sys/devices/system/cpu/cpu1/online'
	check two_online same 2 "$(nproc)"
	check third_online sh -c 'echo 1 > /sys/devices/system/cpu/cpu2/online'
	check maxcpus_three same 3 "$(nproc)"
	check third_works same 2 "$(taskset -c 2 cut -d' ' -f39 /proc/self/stat)"
	echo "smp: done"
	reboot -f
	sleep 100
fi

check nproc same "$cpus" "$(nproc)"
check online_list same "0-$((cpus - 1))" "$(cat /sys/devices/system/cpu/online)"
check interrupts_columns same "$cpus" "$(head -1 /proc/interrupts | wc -w)"
check no_cpu0_online test ! -e /sys/devices/system/cpu/cpu0/online

# A loop pinned to the last CPU runs there, and that CPU's user time grows.
last=$((cpus - 1))
before=$(cpu_user $last)
check pinned_cpu same "$last" "$(taskset -c $last sh -c 'work() { i=0; while [ $i -lt $1 ]; do i=$((i + 1)); done; }; work 20000; cut -d" " -f39 /proc/self/stat')"
check pinned_time test "$(cpu_user $last)" -gt "$before"
# Every CPU takes timer interrupts while it runs a task (an idle CPU may stop its tick): its
# local APIC timer's (LOC) or, when that timer failed its check at boot, the global timer's
# (IRQ 0, on the CPU that takes it) and the broadcast's (LOC, on the others).
ticks() {
	n=0
	for v in $(grep -E '^ *(0|LOC):' /proc/interrupts | tr -s ' ' | cut -d' ' -f$(($1 + 3))); do
		n=$((n + v))
	done
	echo $n
}
loc_grows() {
	c=0
	while [ $c -lt $cpus ]; do
		before=$(ticks $c)
		taskset -c $c sh -c 'i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done'
		[ "$(ticks $c)" -gt "$before" ] || { echo "cpu$c timer interrupts stayed at $before"; return 1; }
		c=$((c + 1))
	done
}
check loc_grows loc_grows

# Eight CPU-bound workers and a task pinned to CPU 3; CPU 3 goes offline under them.
for n in 1 2 3 4 5 6 7 8; do
	(echo "worker $n: $(work 15000)" > /tmp/worker.$n) &
done
taskset -c 3 sh -c 'while :; do :; done' &
pinned=$!
sleep 1
check cpu3_offline sh -c 'echo 0 > /sys/devices/system/cpu/cpu3/online'
check cpu3_gone same 0 "$(cat /sys/devices/system/cpu/cpu3/online)"
check interrupts_fewer same $((cpus - 1)) "$(head -1 /proc/interrupts | wc -w)"
check offline_mask_refused sh -c '! taskset -p 8 $$ 2>/dev/null'
kill $pinned
wait
good=0
for n in 1 2 3 4 5 6 7 8; do
	[ "$(cat /tmp/worker.$n)" = "worker $n: 112507500" ] && good=$((good + 1))
done
check workers_right same 8 "$good"
check cpu3_back sh -c 'echo 1 > /sys/devices/system/cpu/cpu3/online'
before=$(cpu_user 3)
check cpu3_runs same 3 "$(taskset -c 3 sh -c 'i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done; cut -d" " -f39 /proc/self/stat')"
check cpu3_time test "$(cpu_user 3)" -gt "$before"
check res_cal_rows sh -c "grep -q ' RES: ' /proc/interrupts && grep -q ' CAL: ' /proc/interrupts && grep -q ' TLB: ' /proc/interrupts"

# Garbage into every CPU's online file and every /proc/irq file: refused or taken, never a
# crash; every CPU is back online afterwards.
for f in /sys/devices/system/cpu/cpu*/online /proc/irq/default_smp_affinity /proc/irq/*/smp_affinity; do
	for v in x -1 2 00 ffffffffff "" 0,1 '1 1' 0 1; do
		echo "$v" > "$f" 2>/dev/null
	done
done
for f in /sys/devices/system/cpu/cpu*/online; do echo 1 > "$f" 2>/dev/null; done
check alive_after_garbage same "$cpus" "$(nproc)"
echo "smp: done"
reboot -f
sleep 100
