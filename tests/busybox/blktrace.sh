#!/bin/sh
# Block tracing under BusyBox on the RAM disk: Debian's blktrace collects a dd run's records
# through the relay files and blkparse prints them; the disk's "trace" group; the "blk" tracer's
# lines; CFQ's notes. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "blktrace: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
check mount_debugfs mount -t debugfs none /sys/kernel/debug
M=/lib/modules/$(uname -r)
N=/dev/rdisk0
T=/sys/block/rdisk0/trace
F=/sys/kernel/debug/tracing
check insmod insmod $M/rdisk.ko size_kb=8192
mknod $N b 254 0

# blktrace: the collector runs while dd writes 16 pages and reads them back; blkparse reads
# the per-CPU files it wrote. (A second collector is not started: whatever its set-up answers,
# it tears the queue's trace down when it leaves.)
mkdir -p /tmp/bt
cd /tmp/bt
blktrace -d $N -w 4 > /tmp/bt.out 2>&1 &
bt=$!
sleep 1
check trace_dir test -d /sys/kernel/debug/block/rdisk0
check dropped_zero has /sys/kernel/debug/block/rdisk0/dropped '^0$'
# The queue holds one trace: the trace group cannot attach a second while the collector runs.
check second_busy sh -c "! echo 1 > $T/enable"
dd if=/dev/zero of=$N bs=4096 count=16 conv=fsync 2>/dev/null
echo 3 > /proc/sys/vm/drop_caches
dd if=$N of=/dev/null bs=4096 count=16 2>/dev/null
wait $bt
check trace_files sh -c "ls /tmp/bt | grep -q '^rdisk0.blktrace.0$'"
blkparse -i rdisk0 > /tmp/parse 2>&1
for a in Q G I D C M; do
	check "parse_$a" has /tmp/parse "^254,0 +[0-9]+ +[0-9]+ +[0-9.]+ +[0-9]+ +$a +[WR]S? "
done
check parse_write has /tmp/parse ' Q +W[S]? 0 \+ 8 \[dd\]$'
check parse_complete has /tmp/parse ' C +W[S]? 0 \+ [0-9]+ \[0\]$'
check parse_cfq_notes has /tmp/parse ' m +N cfq[0-9]+ (insert_request|dispatch_insert)$'
check teardown_gone sh -c "! test -d /sys/kernel/debug/block/rdisk0"
cd /

# The disk's trace group: a trace without a channel for the "blk" tracer.
check trace_enable_off has $T/enable '^0$'
check trace_mask_disabled has $T/act_mask '^disabled$'
check trace_mask_names sh -c "echo write,sync > $T/act_mask"
check trace_mask_read has $T/act_mask '^write,sync$'
check trace_enable_on has $T/enable '^1$'
check trace_mask_hex sh -c "echo fs > $T/act_mask && grep -q '^read,write,barrier,sync$' $T/act_mask"
# "write,nosuch" starts with no hexadecimal digit: names, one unknown.
check trace_mask_bad sh -c "! echo write,nosuch > $T/act_mask"
check trace_pid has $T/pid '^0$'
check trace_end_lba sh -c "echo 100 > $T/end_lba && grep -q '^100$' $T/end_lba"
check trace_enable_busy sh -c "! echo 1 > $T/enable"
check trace_disable sh -c "echo 0 > $T/enable && grep -q '^0$' $T/enable"
check trace_disable_again sh -c "! echo 0 > $T/enable"

# The "blk" tracer: a trace from the group, records in the tracing buffer as text.
check tracers_blk sh -c "grep -qw blk $F/available_tracers"
echo 1 > $T/enable
check tracer_set sh -c "echo blk > $F/current_tracer"
dd if=/dev/zero of=$N bs=4096 count=2 seek=64 conv=fsync 2>/dev/null
cat $F/trace > /tmp/blk
echo nop > $F/current_tracer
check tracer_queue has /tmp/blk '254,0 +Q +WS? 512 \+ 8 \[dd\]$'
check tracer_complete has /tmp/blk '254,0 +C +WS? 512 \+ [0-9]+ \[0\]$'
check tracer_note has /tmp/blk '254,0 +m +N cfq[0-9]+ '
echo 0 > $T/enable
echo "blktrace: done"
reboot -f
