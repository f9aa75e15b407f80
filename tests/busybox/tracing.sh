#!/bin/sh
# The tracing files under BusyBox: debugfs mounted where users mount it, the control files'
# boot state, records written and read as a snapshot and as a consuming stream, the buffer
# resized while recording, and the per-CPU files. Each check prints "check NAME: ok" or
# "check NAME: FAIL ...".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
hasnot() { ! grep -Eq -- "$2" "$1" || { echo "a line matches '$2' in $1"; return 1; }; }
lines() { wc -l < "$1" | tr -d ' '; }

mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "tracing: start"
check mount_debugfs mount -t debugfs none /sys/kernel/debug
T=/sys/kernel/debug/tracing
cd $T

if grep -q 'ftrace=initcall' /proc/cmdline; then
	# The boot tracer recorded each initcall from the start.
	check boot_tracer same initcall "$(cat current_tracer)"
	cat trace > /tmp/boot
	check boot_calling has /tmp/boot '^\[ +[0-9]+\.[0-9]{9}\] calling  [a-z_0-9]+\+0x[0-9a-f]+/0x[0-9a-f]+ @ 1$'
	check boot_returned has /tmp/boot '^\[ +[0-9]+\.[0-9]{9}\] initcall [a-z_0-9]+\+0x[0-9a-f]+/0x[0-9a-f]+ returned -?[0-9]+ after [0-9]+ msecs$'
	# Events asked for on the command line record from before the first program.
	cat set_event > /tmp/bootset
	check boot_event_set has /tmp/bootset '^sched:sched_switch$'
	check boot_event_group has /tmp/bootset '^irq:softirq_entry$'
	check boot_event_records has /tmp/boot 'sched_switch: task [^ ]+:[0-9]+ '
	check boot_softirq_records has /tmp/boot 'softirq_entry: softirq=[0-9] action=[A-Z_]+$'
	check boot_irq_records has /tmp/boot 'irq_handler_entry: irq=[0-9]+ handler=[^ ]+$'
	echo "tracing: done"
	cd /
	reboot -f
fi
check current_nop same nop "$(cat current_tracer)"
check tracers_newest_first same "sched_switch blk initcall nop" "$(cat available_tracers)"
check buffer_unexpanded same "7 (expanded: 1408)" "$(cat buffer_size_kb)"
cat trace_options > /tmp/opts
check options_count same 23 "$(lines /tmp/opts)"
check options_first same print-parent "$(head -n 1 /tmp/opts)"
check option_file same 1 "$(cat options/context-info)"
cat README > /tmp/readme
check readme_first same "tracing mini-HOWTO:" "$(head -n 1 /tmp/readme)"
check readme_lines same 18 "$(lines /tmp/readme)"
check clock_local same "[local] global" "$(cat trace_clock)"
check tracing_on same 1 "$(cat tracing_on)"

# A marker through the shell's echo: a printk record with no address.
echo hello marker > trace_marker
cat trace > /tmp/trace
check trace_tracer_line has /tmp/trace '^# tracer: nop$'
check trace_columns has /tmp/trace '^#           TASK-PID    CPU#    TIMESTAMP  FUNCTION$'
check trace_marker_line has /tmp/trace '^ +[^ ]+-[0-9]+ +\[00[0-9]\] +[0-9]+\.[0-9]{6}: 0: hello marker$'

# The consuming stream: a second reader is refused while the first holds it.
timeout 2 cat trace_pipe > /tmp/pipe 2> /dev/null &
pipe_pid=$!
sleep 1
cat trace_pipe > /tmp/second 2> /tmp/second.err
check pipe_busy has /tmp/second.err 'busy'
wait $pipe_pid
check pipe_read has /tmp/pipe ': 0: hello marker$'
cat trace > /tmp/after
check pipe_consumed hasnot /tmp/after 'hello marker'

# Resized while recording: the size reads back and records go on.
check resize_64 sh -c 'echo 64 > buffer_size_kb'
check size_64 same 64 "$(cat buffer_size_kb)"
echo before > trace_marker
check resize_2048 sh -c 'echo 2048 > buffer_size_kb'
check size_2048 same 2048 "$(cat buffer_size_kb)"
echo after > trace_marker
cat trace > /tmp/resized
check resized_records has /tmp/resized ': 0: after$'
check resize_zero_refused sh -c '! echo 0 > buffer_size_kb'
# A size the memory cannot hold: the write fails with ENOMEM, the writer lives on (the OOM
# killer is not called), the old size stays and the pages taken on the way are given back.
free_before=$(awk '/^MemFree:/ { print $2 }' /proc/meminfo)
check resize_huge_refused sh -c '! sh -c "echo 4000000 > buffer_size_kb" 2> /tmp/huge.err'
check resize_huge_enomem has /tmp/huge.err 'Out of memory|Cannot allocate memory'
check resize_huge_size_kept same 2048 "$(cat buffer_size_kb)"
free_after=$(awk '/^MemFree:/ { print $2 }' /proc/meminfo)
check resize_huge_pages_back test $((free_before - free_after)) -lt 4096
echo after-huge > trace_marker
check resize_huge_records has $T/trace ': 0: after-huge$'

# The sched_switch tracer: context switches and wake-ups with the command names.
check set_sched_switch sh -c 'echo sched_switch > current_tracer'
sleep 1
echo 0 > tracing_enabled
cat trace > /tmp/sched
echo 1 > tracing_enabled
check sched_switch_line has /tmp/sched '^ +[^ ]+-[0-9]+ +\[000\] +[0-9]+\.[0-9]{6}: +[0-9]+: *[0-9]+:[RSDTtZX?] ==> \[000\] +[0-9]+: *[0-9]+:[RSDTtZX?] [^ ]+$'
check sched_wakeup_line has /tmp/sched ': +[0-9]+: *[0-9]+:[RSDTtZX?]   \+ \[000\] +[0-9]+: *[0-9]+:[RSDTtZX?] [^ ]+$'
check sched_idle_name has /tmp/sched '<idle>'
echo nop > current_tracer

# Trace events switched on by name: the records print with the event's own text.
cat available_events > /tmp/avail
check events_available has /tmp/avail '^sched:sched_switch$'
check events_available_kmem has /tmp/avail '^kmem:mm_page_alloc$'
check events_available_skb has /tmp/avail '^skb:kfree_skb$'
check events_count same 78 "$(grep -Ec '^[a-z]+:[a-z_]+$' /tmp/avail)"
check events_set sh -c 'echo sched:sched_switch sched:sched_wakeup kmem:kmalloc > set_event'
cat set_event > /tmp/set
check events_listed has /tmp/set '^sched:sched_wakeup$'
check event_enabled same 1 "$(cat events/sched/sched_switch/enable)"
check group_mixed same X "$(cat events/sched/enable)"
sleep 1
cat trace > /tmp/events
check event_switch_line has /tmp/events '^ +[^ ]+-[0-9]+ +\[00[0-9]\] +[0-9]+\.[0-9]{6}: sched_switch: task [^ ]+:[0-9]+ \[[0-9]+\] \(([SDTtZXxW|]+|R)\) ==> [^ ]+:[0-9]+ \[[0-9]+\]$'
check event_kmalloc_line has /tmp/events 'kmalloc: call_site=[0-9a-f]+ ptr=[0-9a-f]+ bytes_req=[0-9]+ bytes_alloc=[0-9]+ gfp_flags=GFP_KERNEL$'
check event_wakeup_line has /tmp/events 'sched_wakeup: task [^ ]+:[0-9]+ \[[0-9]+\] success=1 \[000\]$'
cat events/sched/sched_switch/format > /tmp/format
check event_format_name same "name: sched_switch" "$(head -n 1 /tmp/format)"
check event_format_print has /tmp/format '^print fmt: "task %s:%d \[%d\] \(%s\) ==> %s:%d \[%d\]", REC->prev_comm, REC->prev_pid'
check event_id has /tmp/format "^ID: $(cat events/sched/sched_switch/id)\$"
check events_bad_selector sh -c '! echo nosuch:event > set_event'
# Device numbers print as major and minor in the form the format readers parse.
check block_format has events/block/block_rq_remap/format '^print fmt: "%d,%d %s %llu \+ %u <- \(%d,%d\) %llu", \(\(unsigned int\) \(\(REC->dev\) >> 20\)\), \(\(unsigned int\) \(\(REC->dev\) & \(\(1U << 20\) - 1\)\)\), REC->rwbs, \(unsigned long long\)REC->sector, REC->nr_sector, \(\(unsigned int\) \(\(REC->old_dev\) >> 20\)\), \(\(unsigned int\) \(\(REC->old_dev\) & \(\(1U << 20\) - 1\)\)\), \(unsigned long long\)REC->old_sector$'
# Bringing lo up announces it to netlink listeners; the notices nobody hears are dropped, and
# each record names the buffer, its protocol and the code that dropped it.
check skb_format has events/skb/kfree_skb/format '^print fmt: "skbaddr=%p protocol=%u location=%p", REC->skbaddr, REC->protocol, REC->location$'
echo 1 > events/skb/kfree_skb/enable
: > trace
ifconfig lo 127.0.0.1 up
echo 0 > events/skb/kfree_skb/enable
cat trace > /tmp/drops
check skb_drop_line has /tmp/drops 'kfree_skb: skbaddr=[0-9a-f]+ protocol=[0-9]+ location=[0-9a-f]+$'

# Filters: only the switches from or to the idle task stay; a group's filter reaches the events
# that have its fields; a refused expression reads back with the reason; "0" clears.
F=events/sched/sched_switch/filter
echo 1 > events/sched/sched_switch/enable
check filter_set sh -c "echo 'prev_pid == 0 || next_pid == 0' > $F"
check filter_readback same 'prev_pid == 0 || next_pid == 0' "$(cat $F)"
: > trace
sleep 1
cat trace > /tmp/filtered
check filter_idle_kept has /tmp/filtered 'sched_switch: task [^ ]+:0 \[|==> [^ ]+:0 \['
check filter_others_dropped sh -c "! grep 'sched_switch:' /tmp/filtered | grep -Ev 'task [^ ]+:0 \[|==> [^ ]+:0 \['"
check filter_group sh -c "echo 'common_pid != 1' > events/sched/filter"
check filter_group_reached same 'common_pid != 1' "$(cat events/sched/sched_wakeup/filter)"
check filter_bad_field sh -c "! echo 'nosuch == 1' > $F"
cat $F > /tmp/badfilter
check filter_report_text same 'nosuch == 1' "$(head -n 1 /tmp/badfilter)"
check filter_report_caret has /tmp/badfilter '^\^$'
check filter_report_reason has /tmp/badfilter '^parse_error: Field not found$'
check filter_unbalanced sh -c "! echo '(prev_pid == 1' > $F"
check filter_bad_op sh -c "! echo 'prev_pid = 1' > $F"
check filter_clear sh -c "echo 0 > $F && echo 0 > events/sched/filter"
check filter_none same none "$(cat $F)"
# A filter on an allocator event, over the allocators' own calls: reading a file through its
# page-sized buffer asks for more than the limit, the small requests alone are kept.
K=events/kmem/kmalloc
check kmem_filter_set sh -c "echo 'bytes_req <= 64' > $K/filter && echo 1 > $K/enable"
: > trace
cat /proc/meminfo /proc/self/maps > /dev/null
ls -R /sys > /dev/null
echo 0 > $K/enable
cat trace > /tmp/kmemfiltered
check kmem_filter_kept has /tmp/kmemfiltered 'kmalloc: .* bytes_req=([0-9]|[1-5][0-9]|6[0-4]) '
check kmem_filter_dropped hasnot /tmp/kmemfiltered 'kmalloc: .* bytes_req=([0-9]{3,}|6[5-9]|[7-9][0-9]) '
check kmem_filter_clear sh -c "echo 0 > $K/filter"
check events_cleared sh -c ': > set_event'
check events_none same 0 "$(cat events/sched/enable)"

# The system-call events: every call of every program, entry and exit.
check syscalls_set sh -c 'echo syscalls: > set_event'
: > trace
ls / > /dev/null
cat trace > /tmp/sys
: > set_event
check sys_enter_line has /tmp/sys 'sys_enter: NR [0-9]+ \([0-9a-f]+, [0-9a-f]+, [0-9a-f]+, [0-9a-f]+, [0-9a-f]+, [0-9a-f]+\)$'
check sys_exit_line has /tmp/sys 'sys_exit: NR [0-9]+ = -?[0-9]+$'

# Stack records after each event: the kernel's callers by name from the event's own (none of
# the record path's frames), and the user return addresses, a live task's as file and offset.
echo syscalls:sys_enter > set_event
echo 1 > options/stacktrace
echo 1 > options/userstacktrace
echo 1 > options/sym-userobj
: > trace
ls / > /dev/null
cat trace > /tmp/stacks
echo 0 > options/stacktrace
echo 0 > options/userstacktrace
echo 0 > options/sym-userobj
: > set_event
check kernel_stack_record has /tmp/stacks ': <stack trace>$'
check kernel_stack_caller has /tmp/stacks '^ => syscall_trace_enter$'
check kernel_stack_own_frames hasnot /tmp/stacks '^ => (save_stack_trace|__ftrace_trace_stack|trace_[a-z_]*unlock_commit)'
check user_stack_record has /tmp/stacks ': <user stack trace>$'
check user_stack_object has /tmp/stacks '^ => /[^ ]+\[\+0x[0-9a-f]+\]$'

# The latency format: its header, the column legend and the latency columns of each record.
echo 1 > options/latency-format
echo lat marker > trace_marker
cat trace > /tmp/lat
echo 0 > options/latency-format
check lat_header has /tmp/lat "^# nop latency trace v1\\.1\\.5 on $(uname -r)\$"
check lat_summary has /tmp/lat '^# latency: 0 us, #[0-9]+/[0-9]+, CPU#0 \| \(M:desktop VP:0, KP:0, SP:0 HP:0 #P:1\)$'
check lat_task has /tmp/lat '^#    \| task: -0 \(uid:0 nice:0 policy:0 rt_prio:0\)$'
check lat_legend has /tmp/lat '^#  cmd     pid   \|\|\|\|\|\| time  \|   caller      $'
check lat_line has /tmp/lat '^.{8}-[0-9]+ +0[.dX][.N][.hsH][.0-9a-f]+[.0-9]+ +[0-9]+us[ +!]: 0: lat marker$'

# A timer leaves its queue before its callback runs, and a tracer sees that as a cancel: every
# expiry follows a cancel of the same timer since it was last started.
removed_before_expiry() {
	awk '{ a = $0; sub(/.*: hrtimer /, "", a); sub(/,.*/, "", a) }
	/hrtimer_start: / { out[a] = 0 }
	/hrtimer_cancel: / { out[a] = 1 }
	/hrtimer_expire_entry: / { n++; if (!out[a]) bad++; out[a] = 0 }
	END { if (n && !bad) exit 0; print n " expiries, " bad " without a cancel first"; exit 1 }' "$1"
}

# A process's life, a high-resolution sleep and the idle CPU, each from its own code path:
# a child forked, run, signalled, waited for and gone.
check life_set sh -c 'echo sched:sched_process_fork sched:sched_process_exit sched:sched_process_wait sched:sched_process_free sched:sched_signal_send sched:sched_stat_runtime timer:hrtimer_start timer:hrtimer_cancel timer:hrtimer_expire_entry power:power_start > set_event'
: > trace
sleep 1
sleep 5 &
kill $!
wait $!
cat trace > /tmp/life
: > set_event
check fork_line has /tmp/life 'sched_process_fork: parent [^ ]+:[0-9]+  child [^ ]+:[0-9]+$'
check exit_line has /tmp/life 'sched_process_exit: task [^ ]+:[0-9]+ \[[0-9]+\]$'
check wait_line has /tmp/life 'sched_process_wait: task [^ ]+:-?[0-9]+ \[[0-9]+\]$'
check free_line has /tmp/life 'sched_process_free: task [^ ]+:[0-9]+ \[[0-9]+\]$'
check signal_line has /tmp/life 'sched_signal_send: sig: 15  task [^ ]+:[0-9]+$'
check runtime_line has /tmp/life 'sched_stat_runtime: task: [^ ]+:[0-9]+ runtime: [0-9]+ \[ns\], vruntime: [0-9]+ \[ns\]$'
check hrtimer_start_line has /tmp/life 'hrtimer_start: hrtimer [0-9a-f]{8}, func [^ ]+, expires [0-9]+, softexpires [0-9]+$'
check hrtimer_expire_line has /tmp/life 'hrtimer_expire_entry: hrtimer [0-9a-f]{8}, now [0-9]+$'
check hrtimer_removed_first removed_before_expiry /tmp/life
check idle_line has /tmp/life 'power_start: type=1 state=1$'

# Off means no records; the per-CPU statistics count what is there.
echo 0 > tracing_on
echo dropped > trace_marker
echo 1 > tracing_on
cat trace > /tmp/off
check off_drops hasnot /tmp/off 'dropped'
cat per_cpu/cpu0/stats > /tmp/stats
check stats_lines has /tmp/stats '^commit overrun: 0$'
check trace_cleared sh -c ': > trace'
cat trace > /tmp/cleared
check cleared_empty same 4 "$(lines /tmp/cleared)"

# Garbage, huge numbers and empty writes: each takes effect or fails, the system goes on.
for f in tracing_enabled trace_options tracing_cpumask current_tracer buffer_size_kb trace_marker \
	trace_clock options/raw tracing_on events/sched/filter events/sched/sched_switch/filter \
	events/kmem/enable events/irq/irq_handler_entry/filter; do
	printf 'x\377garbage' > $f 2> /dev/null
	echo 99999999999999999999999 > $f 2> /dev/null
	printf '' > $f 2> /dev/null
done
echo 1 > tracing_enabled
echo 1 > tracing_on
echo nop > current_tracer
echo local > trace_clock
echo 0 > options/raw
echo alive > trace_marker
check alive_after_garbage has $T/trace ': 0: alive$'

# The consuming streams spliced into a pipe: text pages of whole lines, raw pages whole.
trace_splice > /tmp/splice
check splice_streams has /tmp/splice '^trace_splice: ok$'

# The debugfs root's other tenants: the architecture's directory, the backing devices'
# statistics, and the scheduler's feature bits, one cleared by name and set again.
check x86_dir test -d /sys/kernel/debug/x86
check bdi_stats has /sys/kernel/debug/bdi/default/stats '^BdiWriteback: +[0-9]+ kB$'
check bdi_stats_lines same 14 "$(lines /sys/kernel/debug/bdi/default/stats)"
SF=/sys/kernel/debug/sched_features
check sched_features_file has $SF '(^| )LAST_BUDDY '
check sched_feature_clear sh -c "echo NO_LAST_BUDDY > $SF"
check sched_feature_cleared has $SF ' NO_LAST_BUDDY '
check sched_feature_set sh -c "echo LAST_BUDDY > $SF"
check sched_feature_back hasnot $SF 'NO_LAST_BUDDY'
check sched_feature_unknown sh -c "! echo NOSUCH > $SF"

if [ -d per_cpu/cpu1 ]; then
	# A CPU possible but never brought up has files that read empty.
	check offline_cpu_trace same 4 "$(cat per_cpu/cpu1/trace | wc -l | tr -d ' ')"
	check offline_cpu_pipe sh -c '[ -z "$(timeout 1 cat per_cpu/cpu1/trace_pipe)" ]'
fi
echo "tracing: done"
cd /
reboot -f
