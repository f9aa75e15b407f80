#!/bin/sh
# BusyBox's shell as the first process on four CPUs: unpinned CPU-bound loops spread over every
# CPU, leave a CPU taken offline and come back to it, and the domains' tunables under
# /proc/sys/kernel/sched_domain take a value until the next rebuild and survive garbage.
# Each check prints "check NAME: ok" or "check NAME: FAIL ..."; the boot test expects every
# ok line in order.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# The CPUs the loops last ran on, sorted and without repeats.
loop_cpus() { for p in $loops; do cut -d' ' -f39 /proc/$p/stat; done | sort -u | tr '\n' ' '; }
# Waits (a bounded number of seconds) until the loops' CPUs are what $1 asks.
loops_reach() {
	n=0
	while [ $n -lt 60 ]; do
		[ "$(loop_cpus)" = "$1" ] && return 0
		sleep 1
		n=$((n + 1))
	done
	echo "loops on: $(loop_cpus)"
	return 1
}
on_cpu3() { for p in $loops; do [ "$(cut -d' ' -f39 /proc/$p/stat)" = 3 ] && return 0; done; return 1; }
off_cpu3() { ! on_cpu3; }
wait_cpu3() {
	n=0
	while [ $n -lt 60 ]; do
		on_cpu3 && return 0
		sleep 1
		n=$((n + 1))
	done
	echo "loops on: $(loop_cpus)"
	return 1
}
# Each CPU's own kernel threads (bound before the CPU comes up) last ran on that CPU: four
# kinds for each of the four CPUs.
cpu_threads_home() {
	found=0
	bad=""
	for f in /proc/[0-9]*/stat; do
		set -- $(cut -d' ' -f2,39 "$f" 2>/dev/null)
		case "$1" in
		"(migration/"*|"(ksoftirqd/"*|"(watchdog/"*|"(events/"*)
			n=${1##*/}
			n=${n%)}
			found=$((found + 1))
			[ "$n" = "$2" ] || bad="$bad $1@cpu$2";;
		esac
	done
	[ -z "$bad" ] || { echo "off their CPU:$bad"; return 1; }
	same 16 "$found"
}
user_time() { grep "^cpu$1 " /proc/stat | cut -d' ' -f2; }
work() { s=0; i=0; while [ $i -lt $1 ]; do i=$((i + 1)); s=$((s + i)); done; echo $s; }
sd=/proc/sys/kernel/sched_domain

mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "balance: start with $(nproc) CPUs"

check domain_tree same "cpu0 cpu1 cpu2 cpu3" "$(ls $sd | tr '\n' ' ' | sed 's/ $//')"
check domain_name same CPU "$(cat $sd/cpu2/domain0/name)"
check domain_flags same 4143 "$(cat $sd/cpu0/domain0/flags)"
check cpu_threads_home cpu_threads_home

# Four unpinned loops, forked from one shell: one on each CPU.
loops=""
for n in 1 2 3 4; do
	sh -c 'while :; do :; done' &
	loops="$loops $!"
done
check spread loops_reach "0 1 2 3 "

# The scheduler's views show what it keeps: every CPU's queue, switched and loaded, the
# running loops among the runnable tasks, and a task's own record, cleared by a write.
stopped() { [ "$(cut -d' ' -f3 /proc/$1/stat)" = T ]; }
cat /proc/sched_debug > /tmp/sched_debug
check sched_debug_cpus same 4 "$(grep -c '^cpu#[0-3], ' /tmp/sched_debug)"
check sched_debug_queues same 4 "$(grep -c '^cfs_rq\[' /tmp/sched_debug)"
check sched_debug_switches same 4 "$(grep -cE '^  \.nr_switches +: [1-9]' /tmp/sched_debug)"
check sched_debug_clock same 4 "$(grep -cE '^  \.clock +: [1-9][0-9]*\.[0-9]{6}$' /tmp/sched_debug)"
check sched_debug_load has /tmp/sched_debug '^  \.cpu_load\[0\] +: [1-9]'
check sched_debug_running has /tmp/sched_debug '^R +sh +[0-9]+ +-?[0-9]+\.[0-9]{6} +[0-9]+ +120 '
first=${loops# }
first=${first%% *}
cat /proc/$first/sched > /tmp/task_sched
check task_sched_head has /tmp/task_sched "^sh \\($first, #threads: 1\\)$"
check task_sched_runtime has /tmp/task_sched '^se\.sum_exec_runtime +: +[1-9][0-9]*\.[0-9]{6}$'
check task_sched_weight has /tmp/task_sched '^se\.load\.weight +: +1024$'
check task_sched_prio has /tmp/task_sched '^prio +: +120$'
check shell_waited grep -qE '^nr_voluntary_switches +: +[1-9]' /proc/$$/sched
kill -STOP $first
check loop_stopped eventually stopped $first
echo 0 > /proc/$first/sched
cat /proc/$first/sched > /tmp/task_sched
check task_sched_reset_runtime has /tmp/task_sched '^se\.sum_exec_runtime +: +0\.000000$'
check task_sched_reset_switches has /tmp/task_sched '^nr_switches +: +0$'
kill -CONT $first

# A loop pinned to CPU 1 runs there among the unpinned ones.
taskset -c 1 sh -c 'while :; do :; done' &
pinned=$!
before=$(user_time 1)
sleep 1
check pinned_cpu same 1 "$(cut -d' ' -f39 /proc/$pinned/stat)"
check pinned_time test "$(user_time 1)" -gt "${before:-0}"
kill $pinned

# CPU 3 goes: its loop moves to the others and its domains go with it.
check cpu3_offline sh -c "echo 0 > /sys/devices/system/cpu/cpu3/online"
check off_cpu3 off_cpu3
check offline_mask_einval sh -c 'taskset -p 8 $$ 2>&1 | grep -q "Invalid argument"'
check no_cpu3_domain test ! -e $sd/cpu3/domain0
check others_rebuilt same "CPU" "$(cat $sd/cpu0/domain0/name)"

# A tunable takes its value until the domains are rebuilt.
check imbalance_pct_set sh -c "echo 117 > $sd/cpu0/domain0/imbalance_pct"
check imbalance_pct_kept same 117 "$(cat $sd/cpu0/domain0/imbalance_pct)"
check load_idx_bounded sh -c "! echo 6 2>/dev/null > $sd/cpu0/domain0/busy_idx"
check load_idx_kept same 2 "$(cat $sd/cpu0/domain0/busy_idx)"

# CPU 3 comes back: a loop goes there without being told to and runs there (its /proc/stat
# user time grows), and the tunable is the default.
check cpu3_online sh -c "echo 1 > /sys/devices/system/cpu/cpu3/online"
check cpu3_threads_home cpu_threads_home
check load_returns wait_cpu3
before=$(user_time 3)
sleep 2
check cpu3_busy test "$(user_time 3)" -gt "${before:-0}"
check imbalance_pct_reset same 125 "$(cat $sd/cpu0/domain0/imbalance_pct)"
kill $loops
wait

# Garbage into every domain file: refused or taken, never a crash; a rebuild restores them.
for f in $sd/cpu*/domain*/*; do
	for v in x -1 99999999999 "" "1 2" 0 4294967295 2147483648 0x10 7; do
		{ echo "$v" > "$f"; } 2>/dev/null
	done
done
echo 0 > /sys/devices/system/cpu/cpu2/online
echo 1 > /sys/devices/system/cpu/cpu2/online
check defaults_back same 125 "$(cat $sd/cpu1/domain0/imbalance_pct)"
for n in 1 2 3 4 5 6; do
	(echo "worker $n: $(work 10000)" > /tmp/worker.$n) &
done
wait
good=0
for n in 1 2 3 4 5 6; do
	[ "$(cat /tmp/worker.$n)" = "worker $n: 50005000" ] && good=$((good + 1))
done
check workers_right same 6 "$good"
check alive_after_garbage same 4 "$(nproc)"
echo "balance: done"
reboot -f
sleep 100
