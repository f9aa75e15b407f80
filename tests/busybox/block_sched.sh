#!/bin/sh
# How disks share and order their work, under BusyBox: I/O priorities by ionice and by the raw
# calls, the ordering modes as the RAM disk's log shows them, and discards. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "block_sched: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

# ionice: a task that did no I/O reads level 4 with no class; each class sets and reads back.
sleep 100 &
p=$!
check ionice_fresh sh -c "ionice -p $p | grep -q 'prio 4'"
check ionice_rt sh -c "ionice -c1 -n0 -p $p && ionice -p $p | grep -q 'realtime: prio 0'"
check ionice_be sh -c "ionice -c2 -n7 -p $p && ionice -p $p | grep -q 'best-effort: prio 7'"
check ionice_idle sh -c "ionice -c3 -p $p && ionice -p $p | grep -q '^idle'"
check ionice_run sh -c "ionice -c2 -n3 sh -c 'ionice -p \$\$' | grep -q 'best-effort: prio 3'"
kill $p
check ioprio_calls /bin/ioprio_check

# Ordering: the test file system's sync ends with its head block (sectors 0-1) written as a
# barrier and a cache flush; the disk's log shows what each mode made of them. The second sync
# has nothing else to write.
M=/lib/modules/$(uname -r)
N=/dev/rdisk0
L=/sys/module/rdisk/parameters/log
mknod $N b 254 0
mkdir -p /mnt
check insmod_ctfs insmod $M/ctfs.ko
# sync_log MODE: the disk's log after a file is written and synced twice, in /tmp/log.
sync_log() {
	insmod $M/rdisk.ko ordered=$1 label=CTFS
	mount -t ctfs $N /mnt && echo data > /mnt/f && sync && sync
	cat $L > /tmp/log
	umount /mnt
	rmmod rdisk
}
sync_log 0
check ordered_none has /tmp/log '^[^F]*W0\+2 $'
sync_log 33
check ordered_drain has /tmp/log '^[^F]*W0\+2 $'
sync_log 113
check ordered_drain_flush has /tmp/log ' F W0\+2 F F $'
sync_log 177
check ordered_drain_fua has /tmp/log ' F W0\+2fua F $'
sync_log 34
check ordered_tag has /tmp/log '^[^F]*W0\+2 $'
sync_log 114
check ordered_tag_flush has /tmp/log ' F W0\+2 F F $'
sync_log 178
check ordered_tag_fua has /tmp/log ' F W0\+2fua F $'
check ordered_bad_mode sh -c "! insmod $M/rdisk.ko ordered=48 2>/dev/null"
dmesg > /tmp/dmesg
check ordered_bad_mode_msg has /tmp/dmesg 'blk_queue_ordered: bad value 48'

# The fair-queueing scheduler is every disk's default: its tunables' defaults and store rules,
# and readers of every class sharing a disk whose completions take time, data exact.
check insmod_cfq insmod $M/rdisk.ko delay_us=500
Q=/sys/block/rdisk0/queue
check cfq_default same "noop anticipatory deadline [cfq] " "$(cat $Q/scheduler)"
cfq_files="quantum fifo_expire_sync fifo_expire_async back_seek_max back_seek_penalty slice_sync slice_async slice_async_rq slice_idle low_latency group_isolation"
cfq_values() { for f in $cfq_files; do printf '%s ' "$(cat $Q/iosched/$f)"; done; }
check cfq_tunables same "4 124 248 16384 2 100 40 2 8 1 0 " "$(cfq_values)"
zero_all() { for f in $cfq_files; do echo 0 > $Q/iosched/$f; done; }
zero_all
check cfq_zero_stores same "1 4 4 0 1 4 4 1 0 0 0 " "$(cfq_values)"
echo 7 > $Q/iosched/low_latency
echo 3 > $Q/iosched/group_isolation
echo 1000 > $Q/iosched/slice_sync
check cfq_stores same "1 1 1000" "$(cat $Q/iosched/low_latency $Q/iosched/group_isolation | tr '\n' ' ')$(cat $Q/iosched/slice_sync)"
rmmod rdisk
check insmod_cfq_fresh insmod $M/rdisk.ko delay_us=500
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=256 2>/dev/null
dd if=/tmp/pattern of=$N bs=4096 2>/dev/null
sync
echo 3 > /proc/sys/vm/drop_caches
read_as() { ionice -c$1 dd if=$N of=/tmp/read$1 bs=4096 count=256 2>/dev/null; }
read_as 1 &
read_as 2 &
read_as 3 &
wait
check cfq_readers sh -c "cmp /tmp/read1 /tmp/pattern && cmp /tmp/read2 /tmp/pattern && cmp /tmp/read3 /tmp/pattern"
check cfq_switch sh -c "echo deadline > $Q/scheduler && echo cfq > $Q/scheduler && [ \"\$(cat $Q/scheduler)\" = 'noop anticipatory deadline [cfq] ' ] && [ \$(cat $Q/iosched/quantum) = 4 ]"
rmmod rdisk

# The anticipatory scheduler: its estimates start at 0, its tunables' defaults, and readers of
# every class sharing a slow disk under it, data exact.
check insmod_as insmod $M/rdisk.ko delay_us=500
check as_switch sh -c "echo anticipatory > $Q/scheduler && [ \"\$(cat $Q/scheduler)\" = 'noop [anticipatory] deadline cfq ' ]"
check as_est_time same "0 % exit probability
0 % probability of exiting without a cooperating process submitting IO
0 ms new thinktime
0 sectors new seek distance" "$(cat $Q/iosched/est_time)"
as_files="read_expire write_expire antic_expire read_batch_expire write_batch_expire"
as_values() { for f in $as_files; do printf '%s ' "$(cat $Q/iosched/$f)"; done; }
check as_tunables same "124 248 4 500 124 " "$(as_values)"
echo 1000 > $Q/iosched/antic_expire
echo -5 > $Q/iosched/read_expire
check as_stores same "1000 0" "$(cat $Q/iosched/antic_expire) $(cat $Q/iosched/read_expire)"
echo 4 > $Q/iosched/antic_expire
echo 124 > $Q/iosched/read_expire
dd if=/tmp/pattern of=$N bs=4096 2>/dev/null
sync
echo 3 > /proc/sys/vm/drop_caches
read_as 1 &
read_as 2 &
read_as 3 &
wait
check as_readers sh -c "cmp /tmp/read1 /tmp/pattern && cmp /tmp/read2 /tmp/pattern && cmp /tmp/read3 /tmp/pattern"
rmmod rdisk

# Discards: zeroed ranges on a disk that takes them, refused on one that does not.
check insmod_discard insmod $M/rdisk.ko discard=1 ordered=33
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=8 2>/dev/null
dd if=/tmp/pattern of=$N bs=4096 2>/dev/null
check blkdiscard blkdiscard -o 4096 -l 8192 $N
check discard_logged has $L 'D8\+16 '
dd if=/dev/zero of=/tmp/zeros bs=4096 count=2 2>/dev/null
check discard_zeroed sh -c "dd if=$N bs=4096 skip=1 count=2 2>/dev/null | cmp - /tmp/zeros"
check discard_rest_kept sh -c "dd if=$N bs=4096 count=1 2>/dev/null > /tmp/head && dd if=/tmp/pattern bs=4096 count=1 2>/dev/null | cmp - /tmp/head && dd if=$N bs=4096 skip=3 count=5 2>/dev/null > /tmp/tail && dd if=/tmp/pattern bs=4096 skip=3 count=5 2>/dev/null | cmp - /tmp/tail"
# swapon on a solid-state disk that orders barriers discards its area but the header's first
# 8 sectors (pages 0-1022 of the 4 MiB, as mkswap's header gives them).
echo 0 > /sys/block/rdisk0/queue/rotational
mkswap $N > /dev/null
check swapon_discard swapon $N
check swapon_discarded has $L 'D8\+8176 $'
dmesg > /tmp/dmesg
check swapon_discardable has /tmp/dmesg 'Adding 4088k swap on /dev/rdisk0\.  Priority:-?[0-9]+ extents:1 across:4088k SSD$'
swapoff $N
rmmod rdisk
check insmod_no_discard insmod $M/rdisk.ko
check discard_refused sh -c "! blkdiscard $N 2>/tmp/err && grep -q 'not supported' /tmp/err"
echo 0 > /sys/block/rdisk0/queue/rotational
mkswap $N > /dev/null
swapon $N
dmesg > /tmp/dmesg
check swapon_no_discard has /tmp/dmesg 'Adding 4088k swap on /dev/rdisk0\.  Priority:-?[0-9]+ extents:1 across:4088k SS$'
swapoff $N
rmmod rdisk

# Tagged commands: a disk that takes 32 at once and completes them from a timer keeps the data
# exact, also when it is busy now and then (it hands the request back, releasing the tag, and
# stops the queue for a tick); a depth beyond twice the queue's requests is cut.
check insmod_tags insmod $M/rdisk.ko tags=32 delay_us=2000 busy=5
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=64 2>/dev/null
check tags_data sh -c "dd if=/tmp/pattern of=$N bs=4096 oflag=direct 2>/dev/null && dd if=$N bs=4096 count=64 iflag=direct 2>/dev/null | cmp - /tmp/pattern"
check tags_completions has $L 'cW'
check tags_busy_requeued has $L 'b[RW]'
rmmod rdisk
check insmod_tags_300 insmod $M/rdisk.ko tags=300
dmesg > /tmp/dmesg
check tags_adjusted has /tmp/dmesg 'init_tag_map: adjusted depth to 256'
rmmod rdisk

# SCSI pass-through: the disk's small command set through SG_IO and the old ioctl, by our
# program and by Debian's sg3-utils, agreeing with dd.
check insmod_scsi insmod $M/rdisk.ko scsi=1 size_kb=1024
check sg_calls /bin/sg_check $N
dmesg > /tmp/dmesg
check sg_deprecated_msg has /tmp/dmesg 'program sg_check is using a deprecated SCSI ioctl, please convert it to SG_IO'
sg_inq $N > /tmp/out 2>&1
check sg_inq has /tmp/out 'Vendor identification: QUORV'
sg_readcap $N > /tmp/out 2>&1
check sg_readcap has /tmp/out 'blocks=2048'
check sg_turs sg_turs $N
check sg_raw_read sh -c "sg_raw -r 512 -o /tmp/raw $N 28 00 00 00 00 28 00 00 01 00 2>/dev/null && dd if=$N bs=512 skip=40 count=1 iflag=direct 2>/dev/null | cmp - /tmp/raw"
dd if=/dev/urandom of=/tmp/blk bs=512 count=1 2>/dev/null
mount -t debugfs none /sys/kernel/debug 2>/dev/null
GETRQ=/sys/kernel/debug/tracing/events/block/block_getrq/enable
echo 1 > $GETRQ
check sg_raw_write sh -c "sg_raw -s 512 -i /tmp/blk $N 2a 00 00 00 00 50 00 00 01 00 2>/dev/null && dd if=$N bs=512 skip=80 count=1 iflag=direct 2>/dev/null | cmp - /tmp/blk"
echo 0 > $GETRQ
# A request taken for a command, not for a bio, shows no operation.
cat /sys/kernel/debug/tracing/trace > /tmp/btrace
check trace_getrq_command has /tmp/btrace 'block_getrq: 0,0 N 0 \+ 0 \[sg_raw\]$'
check sg_log has $L 'C12 .*C25 .*C28 .*C2a '
# The same commands as version-4 headers through the disk's bsg node.
check bsg_loaded has /tmp/dmesg 'Block layer SCSI generic \(bsg\) driver version 0\.4 loaded \(major [0-9]+\)'
check bsg_class test -f /sys/class/bsg/rdisk0/dev
check bsg_queue_link test -e /sys/block/rdisk0/queue/bsg
B=/dev/bsg/rdisk0
mkdir -p /dev/bsg
mknod $B c $(cut -d: -f1 /sys/class/bsg/rdisk0/dev) $(cut -d: -f2 /sys/class/bsg/rdisk0/dev)
sg_inq $B > /tmp/out 2>&1
check bsg_inq has /tmp/out 'Vendor identification: QUORV'
sg_readcap $B > /tmp/out 2>&1
check bsg_readcap has /tmp/out 'blocks=2048'
check bsg_turs sg_turs $B
check bsg_raw_read sh -c "sg_raw -r 512 -o /tmp/raw $B 28 00 00 00 00 50 00 00 01 00 2>/dev/null && cmp /tmp/blk /tmp/raw"
check bsg_calls /bin/sg_check $B bsg
rmmod rdisk
check bsg_gone sh -c "! test -e /sys/class/bsg/rdisk0"

# Data integrity: the disk's profile in sysfs, data that round-trip with their tuples, a
# spoiled tuple failing the read unless "read_verify" is off.
check insmod_integrity insmod $M/rdisk.ko integrity=1
I=/sys/block/rdisk0/integrity
check integrity_attrs same "rdisk-sum 0 1 1" "$(cat $I/format) $(cat $I/tag_size) $(cat $I/read_verify) $(cat $I/write_generate)"
dd if=/dev/urandom of=/tmp/pattern bs=4096 count=16 2>/dev/null
check integrity_round_trip sh -c "dd if=/tmp/pattern of=$N bs=4096 oflag=direct 2>/dev/null && dd if=$N bs=4096 count=16 iflag=direct 2>/dev/null | cmp - /tmp/pattern"
echo 21 > /sys/module/rdisk/parameters/spoil
check integrity_spoiled_fails sh -c "! dd if=$N of=/dev/null bs=512 skip=21 count=1 iflag=direct 2>/dev/null"
dmesg > /tmp/dmesg
check integrity_spoiled_msg has /tmp/dmesg 'rdisk0: guard tag error on sector 21'
check integrity_other_reads dd if=$N of=/dev/null bs=512 skip=24 count=8 iflag=direct
dd if=/tmp/pattern of=/tmp/b21 bs=512 skip=21 count=1 2>/dev/null
check integrity_verify_off sh -c "echo 0 > $I/read_verify && [ \$(cat $I/read_verify) = 0 ] && dd if=$N bs=512 skip=21 count=1 iflag=direct 2>/dev/null | cmp - /tmp/b21"
echo 1 > $I/read_verify
check integrity_rewrite sh -c "dd if=/tmp/pattern of=$N bs=4096 skip=2 seek=2 count=1 oflag=direct conv=fsync 2>/dev/null && echo 3 > /proc/sys/vm/drop_caches && dd if=$N of=/dev/null bs=512 skip=21 count=1 iflag=direct 2>/dev/null"
check integrity_no_generate sh -c "echo 0 > $I/write_generate && [ \$(cat $I/write_generate) = 0 ] && dd if=/tmp/pattern of=$N bs=4096 count=2 oflag=direct 2>/dev/null && dd if=$N of=/dev/null bs=4096 count=2 iflag=direct 2>/dev/null"
rmmod rdisk
check integrity_gone sh -c "! test -e $I"

echo "block_sched: done"
reboot -f
