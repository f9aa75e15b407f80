#!/bin/sh
# How disks share and order their work, under BusyBox: I/O priorities by ionice and by the raw
# calls. Each check prints "check NAME: ok" or "... FAIL".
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

echo "block_sched: done"
reboot -f
