#!/bin/sh
# Debian's stress-ng under BusyBox on four CPUs, with the lock-balance check on. STRESS (from
# the kernel command line) chooses the set, STRESS_TIME its seconds, STRESS_ROUNDS how often:
#   kmap    pipe, tee and vmsplice traffic from several processes, its pages in high memory,
#           and System V shared-memory segments made, attached, checked and removed;
#   dentry  rename, aio and hdd stressors on tmpfs with dentry and directory-reading ones,
#           each round followed by shell pipelines walking the tree they used.
# Each check prints "check NAME: ok" or "check NAME: FAIL ..."; the boot test expects every ok
# line in order, and fails on any kernel report.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# Runs stress-ng in /tmp (tmpfs) with the stressors given; its status decides.
stress() { (cd /tmp && stress-ng --timeout "${STRESS_TIME}s" --metrics-brief "$@"); }

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
echo "stress: $STRESS on $(nproc) CPUs"
# A lock-up is reported, and ends the boot, well inside the boot test's limits.
echo 20 > /proc/sys/kernel/softlockup_thresh
echo 1 > /proc/sys/kernel/softlockup_panic

round=1
while [ "$round" -le "${STRESS_ROUNDS:-1}" ]; do
	case "$STRESS" in
	kmap)
		check highmem_present test "$(grep HighTotal /proc/meminfo | tr -s ' ' | cut -d' ' -f2)" -gt 0
		check kmap_traffic stress --pipe 2 --tee 4 --vm-splice 2 --seek 2
		check shm_sysv stress --shm-sysv 4 --verify
		;;
	dentry)
		check dentry_stressors stress --rename 4 --aio 4 --hdd 4 --dentry 2 --getdent 2
		check dentry_pipeline sh -c 'ls -laR /tmp /proc/self | wc -l | grep -q "^[0-9]"'
		check dentry_walk sh -c 'find / -xdev | sort | uniq | wc -l | grep -q "^[0-9]"'
		;;
	esac
	echo "stress: round $round done"
	round=$((round + 1))
done
echo "stress: done"
reboot -f
sleep 100
