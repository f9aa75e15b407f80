#!/bin/sh
# The freezer gives up on a task that sleeps uninterruptibly in the kernel for longer than its
# 20 s: the sleep is abandoned with EBUSY, every task runs again, the next attempt succeeds.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "freeze_fail: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /tmp
insmod /lib/modules/$(uname -r)/freezetest.ko
p=/sys/power
# Setting the terminal's modes again returns once everything written has gone out.
drain() { stty "$(stty -g)"; }

# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
cat /proc/freezetest &
reader=$!
sleep 1
echo freezer > $p/pm_test
drain
check freeze_refused sh -c "! echo mem > $p/state"
check counter_runs sh -c "c=\$(cat /tmp/count); sleep 1; [ \$(cat /tmp/count) -gt \$c ]"
wait $reader
check reader_done true
drain
check freeze_after_reader sh -c "echo mem > $p/state"
echo "freeze_fail: done"
drain
reboot -f
