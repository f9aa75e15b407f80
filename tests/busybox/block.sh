#!/bin/sh
# Block devices under BusyBox: the RAM disk module's disk in /proc/partitions, /proc/diskstats,
# /proc/devices and /sys/block with its queue's defaults, the scheduler switch, and writes that
# merge in the queue; each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "block: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
# Under cfq the self-test's write waits while the scheduler idles for the reader of the partition
# scan, and goes out when the idle timer kicks the queue (or at once, when the idle window had
# already closed on a slow host); the first read then preempts the writer's queue and goes out
# alone, the other seven merging.
if grep -q "elevator=deadline" /proc/cmdline; then
	sched="noop anticipatory [deadline] cfq "; issuer=insmod; reads="4 7"; read_rq="0 \+ 64"
elif grep -q "elevator=as" /proc/cmdline; then
	sched="noop [anticipatory] deadline cfq "; issuer=insmod; reads="4 7"; read_rq="0 \+ 64"
else
	sched="noop anticipatory deadline [cfq] "; issuer="(kblockd/0|insmod)"; reads="5 6"; read_rq="8 \+ 56"
fi
# "scheduler" lists every type followed by a blank, the current one in brackets.

# The block trace events record the self-test's submissions, merges and completions.
mount -t debugfs none /sys/kernel/debug
T=/sys/kernel/debug/tracing
echo 1 > $T/events/block/enable
check insmod insmod $M/rdisk.ko size_kb=8192 selftest=1
echo 0 > $T/events/block/enable
cat $T/trace > /tmp/btrace
dmesg > /tmp/dmesg
check selftest has /tmp/dmesg 'rdisk: selftest ok'
check trace_bio_queue has /tmp/btrace 'block_bio_queue: 254,0 W 0 \+ 8 \[insmod\]$'
check trace_getrq has /tmp/btrace 'block_getrq: 254,0 W 0 \+ 8 \[insmod\]$'
check trace_plug has /tmp/btrace 'block_plug: \[insmod\]$'
check trace_backmerge has /tmp/btrace 'block_bio_backmerge: 254,0 W 8 \+ 8 \[insmod\]$'
check trace_insert has /tmp/btrace 'block_rq_insert: 254,0 W 0 \(\) 0 \+ 8 \[insmod\]$'
check trace_unplug has /tmp/btrace 'block_unplug_io: \[insmod\] 1$'
check trace_issue has /tmp/btrace "block_rq_issue: 254,0 W 0 \\(\\) 0 \\+ 64 \\[$issuer\\]\$"
check trace_complete has /tmp/btrace 'block_rq_complete: 254,0 W \(\) 0 \+ 64 \[0\]$'
check trace_read_complete has /tmp/btrace "block_rq_complete: 254,0 R \\(\\) $read_rq \\[0\\]\$"
check proc_devices has /proc/devices '^254 rdisk$'
check proc_devices_blkext has /proc/devices '^259 blkext$'
check partitions_header same "major minor  #blocks  name" "$(head -n 1 /proc/partitions)"
check partitions_line has /proc/partitions '^ 254        0       8192 rdisk0$'
check diskstats_line has /proc/diskstats '^ 254       0 rdisk0 '
D=/sys/block/rdisk0
check sys_size same 16384 "$(cat $D/size)"
check sys_ro same 0 "$(cat $D/ro)"
check sys_nr_requests same 128 "$(cat $D/queue/nr_requests)"
check sys_max_sectors_kb same 127 "$(cat $D/queue/max_sectors_kb)"
check sys_scheduler same "$sched" "$(cat $D/queue/scheduler)"
check sys_holders_slaves sh -c "[ -d $D/holders ] && [ -d $D/slaves ] && [ -z \"\$(ls $D/holders)\$(ls $D/slaves)\" ]"
check sys_bdi_link test -e $D/bdi/read_ahead_kb
check sysctl_blk_iopoll same 1 "$(cat /proc/sys/kernel/blk_iopoll)"
# The self-test wrote 8 adjacent pages, then read them back: 7 merges each way (6 reads under
# cfq, see above). Before it, the partition scan of the empty disk read three pages (sector 0,
# the label sectors 8-15 and 31).
set -- $(cat $D/stat)
check stat_reads same "${reads% *}" "$1"
check stat_reads_merged same "${reads#* }" "$2"
check stat_writes same 1 "$5"
check stat_writes_merged same 7 "$6"
set -- $(grep ' rdisk0 ' /proc/diskstats)
check diskstats_merged same "${reads#* } 7" "$5 $9"
check nr_requests_min sh -c "echo 2 > $D/queue/nr_requests && [ \$(cat $D/queue/nr_requests) = 4 ]"
check max_sectors_kb_bad sh -c "! echo 3 > $D/queue/max_sectors_kb"
check switch_deadline sh -c "echo deadline > $D/queue/scheduler && [ \"\$(cat $D/queue/scheduler)\" = 'noop anticipatory [deadline] cfq ' ]"
check deadline_tunables same 500 "$(cat $D/queue/iosched/read_expire)"
check front_merges_clamped sh -c "echo 5 > $D/queue/iosched/front_merges && [ \$(cat $D/queue/iosched/front_merges) = 1 ]"
check switch_noop sh -c "echo noop > $D/queue/scheduler && [ \"\$(cat $D/queue/scheduler)\" = '[noop] anticipatory deadline cfq ' ]"
check switch_unknown sh -c "! echo nosuch > $D/queue/scheduler"
# The disk through its node: a buffered write read back byte for byte, the buffer cache
# showing in /proc/meminfo while the node is held open, and a sync merging adjacent writes.
mknod /dev/rdisk0 b 254 0
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=256 2>/dev/null
check dd_write dd if=/tmp/pattern of=/dev/rdisk0 bs=4096 conv=notrunc
check dd_readback sh -c "dd if=/dev/rdisk0 of=/tmp/back bs=4096 count=256 2>/dev/null && cmp /tmp/pattern /tmp/back"
check dd_readback_512 sh -c "dd if=/dev/rdisk0 bs=512 skip=3 count=5 2>/dev/null > /tmp/a && dd if=/tmp/pattern bs=512 skip=3 count=5 2>/dev/null > /tmp/b && cmp /tmp/a /tmp/b"
check hexdump_head same "$(hexdump -C -n 64 /tmp/pattern)" "$(hexdump -C -n 64 /dev/rdisk0)"
exec 3</dev/rdisk0
buffers() { sed -n 's/^Buffers: *\([0-9]*\) kB$/\1/p' /proc/meminfo; }
before=$(buffers)
dd if=/dev/rdisk0 of=/dev/null bs=4096 count=1024 2>/dev/null
after=$(buffers)
check buffers_grow sh -c "[ $after -ge \$(($before + 4096)) ] || { echo 'Buffers $before -> $after kB'; false; }"
# sync only starts the write-out of the node's own cache (its flusher thread finishes it):
# wait until the disk has written the megabyte.
written_at_least() { [ "$(awk '{ print $7 }' $D/stat)" -ge "$1" ]; }
set -- $(cat $D/stat)
merged_before=$6
written_before=$7
dd if=/tmp/pattern of=/dev/rdisk0 bs=4096 seek=512 conv=notrunc 2>/dev/null
sync
check sync_written eventually written_at_least $((written_before + 2048))
set -- $(cat $D/stat)
check sync_writes_merged sh -c "[ $6 -gt $merged_before ] || { echo 'writes merged $merged_before -> $6'; false; }"
check sync_readback sh -c "dd if=/dev/rdisk0 bs=4096 skip=512 count=256 2>/dev/null | cmp - /tmp/pattern"
# The same with merging switched off.
echo 1 > $D/queue/nomerges
set -- $(cat $D/stat)
merged_before=$6
written_before=$7
dd if=/tmp/pattern of=/dev/rdisk0 bs=4096 seek=1024 conv=notrunc 2>/dev/null
sync
check sync_written_unmerged eventually written_at_least $((written_before + 2048))
set -- $(cat $D/stat)
check nomerges_no_write_merges same "$merged_before" "$6"
echo 0 > $D/queue/nomerges
exec 3<&-
# The node's ioctls through blockdev and blkdiscard, the end of the device and a read-only node.
N=/dev/rdisk0
check getsize64 same 8388608 "$(blockdev --getsize64 $N)"
check getss same 512 "$(blockdev --getss $N)"
check getbsz same 4096 "$(blockdev --getbsz $N)"
check getsz same 16384 "$(blockdev --getsz $N)"
check setbsz_1536 sh -c "! blockdev --setbsz 1536 $N 2>/tmp/err && grep -q 'Invalid argument' /tmp/err"
check flushbufs blockdev --flushbufs $N
check discard_unsupported sh -c "! blkdiscard $N 2>/tmp/err && grep -q 'not supported' /tmp/err"
check write_at_end_enospc sh -c "! dd if=/dev/zero of=$N bs=512 seek=16384 count=1 conv=notrunc 2>/tmp/err && grep -q 'No space left' /tmp/err"
check write_past_end_short sh -c "dd if=/tmp/pattern of=$N bs=1024 seek=8191 count=2 conv=notrunc 2>&1 | grep -q '^1+0 records out'"
check setro blockdev --setro $N
check getro same 1 "$(blockdev --getro $N)"
check ro_write_eperm sh -c "! dd if=/dev/zero of=$N bs=512 count=1 conv=notrunc 2>/tmp/err && grep -q 'Operation not permitted' /tmp/err"
check ro_read dd if=$N of=/dev/null bs=4096 count=1
check setrw sh -c "blockdev --setrw $N && [ \$(blockdev --getro $N) = 0 ]"
check direct_io /bin/blkdev_io $N 512
check dd_direct sh -c "dd if=/tmp/pattern of=$N bs=4096 count=256 oflag=direct conv=notrunc 2>/dev/null && dd if=$N bs=512 count=2048 iflag=direct 2>/dev/null | cmp - /tmp/pattern"
check rmmod rmmod rdisk
check gone sh -c "! grep -q rdisk0 /proc/partitions"
# The disk's number no longer leads anywhere.
check number_unmapped sh -c "! dd if=$N of=/dev/null count=1 2>/tmp/err && grep -q 'No such device' /tmp/err"
# Again on a disk of 4096-byte logical blocks completing from the softirq.
check insmod_4k insmod $M/rdisk.ko size_kb=4096 lbs=4096 softirq=1
check getss_4k same 4096 "$(blockdev --getss $N)"
check direct_io_4k /bin/blkdev_io $N 4096
check dd_4k sh -c "dd if=/tmp/pattern of=$N bs=4096 count=256 conv=notrunc 2>/dev/null && dd if=$N bs=4096 count=256 2>/dev/null | cmp - /tmp/pattern"
check rmmod_4k rmmod rdisk
# Completions reaped by the block polling softirq, two a poll; inline with kernel.blk_iopoll 0.
# The disk takes requests of 1 MiB: file-system requests stay at 512 KiB.
check insmod_iopoll insmod $M/rdisk.ko iopoll=2 max_kb=1024
check max_kb_limits same "512 1024" "$(cat $D/queue/max_sectors_kb) $(cat $D/queue/max_hw_sectors_kb)"
P=/sys/module/rdisk/parameters/polled
dd if=/tmp/pattern of=/tmp/pattern64 bs=4096 count=64 2>/dev/null
check dd_iopoll sh -c "dd if=/tmp/pattern64 of=$N bs=4096 oflag=direct conv=notrunc 2>/dev/null && dd if=$N bs=4096 count=64 iflag=direct 2>/dev/null | cmp - /tmp/pattern64"
check iopoll_reaped sh -c "[ \$(cat $P) -ge 128 ]"
echo 0 > /proc/sys/kernel/blk_iopoll
polled=$(cat $P)
check dd_iopoll_off sh -c "dd if=$N of=/dev/null bs=4096 count=16 iflag=direct 2>/dev/null"
check iopoll_off_inline same "$polled" "$(cat $P)"
echo 1 > /proc/sys/kernel/blk_iopoll
check rmmod_iopoll rmmod rdisk
# Held by a second disk: each links to the other, named after it, and the claim keeps others
# out (BLKBSZSET claims the device for its change).
check insmod_holder insmod $M/rdisk.ko holder=1
check holder_link same "rdisk1 254:16" "$(ls $D/holders) $(cat $D/holders/rdisk1/dev 2>&1)"
check slave_link same "rdisk0 254:0" "$(ls /sys/block/rdisk1/slaves) $(cat /sys/block/rdisk1/slaves/rdisk0/dev 2>&1)"
check held_busy sh -c "! blockdev --setbsz 1024 $N 2>/tmp/err && grep -q 'busy' /tmp/err"
check rmmod_holder rmmod rdisk
check holder_gone sh -c "[ ! -e /sys/block/rdisk1 ] && [ ! -e $D ]"
echo "block: done"
reboot -f
