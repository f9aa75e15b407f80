#!/bin/sh
# Hibernation's files and rehearsals on QEMU's pc machine: the power-down modes, the resume
# device and image size with their refusals, "testproc" and the freezer test level coming back
# with tasks as they were, the image made and
# dropped in "test" mode, the snapshot device making and reading an image and its refusals, then a power-off by SysRq.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "hibernate: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /tmp

p=/sys/power
check disk_modes same '[platform] test testproc shutdown reboot ' "$(cat $p/disk)"
check disk_garbage_refused sh -c "! echo bogus > $p/disk"
check disk_empty_refused sh -c "! echo > $p/disk"
check disk_unchanged same '[platform] test testproc shutdown reboot ' "$(cat $p/disk)"
check disk_shutdown sh -c "echo shutdown > $p/disk"
check disk_shows_shutdown same 'platform test testproc [shutdown] reboot ' "$(cat $p/disk)"

check image_size_default same 524288000 "$(cat $p/image_size)"
check image_size_set sh -c "echo 1048576 > $p/image_size"
check image_size_read same 1048576 "$(cat $p/image_size)"
check image_size_garbage_refused sh -c "! echo lots > $p/image_size"
check image_size_kept same 1048576 "$(cat $p/image_size)"

check resume_none same 0:0 "$(cat $p/resume)"
for bad in garbage 8 4096:0 8:1048576; do
	check "resume_${bad}_refused" sh -c "! echo $bad > $p/resume"
done
check resume_unchanged same 0:0 "$(cat $p/resume)"

# A program that counts on, and a stopped task, across the rehearsals.
# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
sleep 100 &
stopped=$!
kill -STOP $stopped

echo testproc > $p/disk
check testproc_returns sh -c "echo disk > $p/state"
echo shutdown > $p/disk
echo freezer > $p/pm_test
check pm_test_freezer_returns sh -c "echo disk > $p/state"
echo none > $p/pm_test
check stopped_stays has /proc/$stopped/status '^State:	T'
check counter_runs sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"

# "test" mode makes the image, waits and comes back with everything running again.
echo test > $p/disk
check test_mode_returns sh -c "echo disk > $p/state"
echo shutdown > $p/disk
# With no swap area the image is made but has nowhere to go: refused, and the machine goes on.
echo 524288000 > $p/image_size
check no_swap_refused sh -c "! echo disk > $p/state"
check counter_runs_after sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"

# The snapshot device, with the counter still running after its freeze and thaw.
check snapshot_device snapshot_check
check counter_runs_after_snapshot sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"

echo "hibernate: powering off"
echo o > /proc/sysrq-trigger
sleep 30
echo "hibernate: still running"
