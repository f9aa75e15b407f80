#!/bin/sh
# Debian's system-call fuzzer under BusyBox. From the kernel command line: TRINITY_AS chooses
# who runs it (user: the unprivileged user 1000 on the host; ve: the root of container 101),
# TRINITY_TIME its seconds, TRINITY_SEED its seed, TRINITY_CHILDREN its children and
# TRINITY_ARGS further options (commas for blanks: -c,read,-c,readv). It must run its whole
# time, and afterwards the machine must still answer: a pipeline over /proc on the host and a
# new process in the container. The boot test fails on any oops, BUG, warning, lock-up or
# task blocked for a minute.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
# A lock-up or a task stuck in an uninterruptible sleep is reported well inside the boot
# test's limits.
echo 20 > /proc/sys/kernel/softlockup_thresh
echo 1 > /proc/sys/kernel/softlockup_panic
echo 60 > /proc/sys/kernel/hung_task_timeout_secs
echo "trinity: as ${TRINITY_AS} on $(nproc) CPUs, seed ${TRINITY_SEED}"

# The fuzzer's own socket set-up reads past the end of its protocol table and crashes (on any
# kernel) for most seeds: it runs without sockets of its own, and makes them with its calls.
args="-q -l off -s ${TRINITY_SEED} -C ${TRINITY_CHILDREN:-4} --disable-fds=sockets"
args="$args $(echo "${TRINITY_ARGS}" | tr , ' ')"
M=/lib/modules/$(uname -r)

# A root for container 101 on tmpfs: BusyBox, the fuzzer with its loader and library, and an
# init that waits.
make_root() {
	r=/ve/101
	mkdir -p $r/bin $r/sbin $r/lib/i386-linux-gnu $r/proc $r/sys $r/tmp $r/dev/pts
	cp /bin/busybox /bin/trinity $r/bin/
	for a in sh sleep timeout echo; do ln -s busybox $r/bin/$a; done
	cp /lib/ld-linux.so.2 $r/lib/
	cp /lib/i386-linux-gnu/libc.so.6 $r/lib/i386-linux-gnu/
	for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 ptmx:5:2; do
		set -- $(echo $n | tr : ' ')
		mknod -m 666 $r/dev/$1 c $2 $3
	done
	printf '#!/bin/sh\nexec sleep 100000\n' > $r/sbin/init
	chmod 755 $r/sbin/init
}

case "${TRINITY_AS}" in
user)
	mkdir -p /tmp/fuzz
	chown 1000:1000 /tmp/fuzz
	# Its group may lock huge-page segments, so shmget does not take the old mlock-limit path
	# (which warns once per boot, and a warning stops the fuzzer).
	echo 1000 > /proc/sys/vm/hugetlb_shm_group
	su -s /bin/sh user -c "cd /tmp/fuzz && timeout ${TRINITY_TIME} trinity $args" < /dev/null
	status=$?
	;;
ve)
	insmod $M/zqdev.ko
	insmod $M/zqevent.ko
	insmod $M/vemgmt.ko
	mknod -m 600 /dev/zqctl c 126 0
	mkdir -p /ve
	mount -t tmpfs tmpfs /ve
	make_root
	check ve_create vectl create 101 /ve/101 ct101
	# Room for the fuzzer's own shared areas, descriptors and sockets: lockedpages,
	# shmpages, numothersock, numfile.
	for l in 1:256 3:65536 17:1024 19:8192; do
		set -- $(echo $l | tr : ' ')
		vectl limit 101 $1 $2 $2
	done
	check ve_start vectl start 101 /sbin/init
	# Its children change their ids at random and so lose the right to lock huge-page
	# segments: shmget then takes the old mlock-limit path, which warns once per boot by
	# design. A warning does not stop the run; any other still fails the boot.
	taints=DIE,BAD_PAGE,MACHINE_CHECK,UNSAFE_SMP,FORCED_RMMOD,USER
	vectl enter 101 /bin/sh -c "cd /tmp && timeout ${TRINITY_TIME} trinity --dangerous -T $taints $args" < /dev/null
	status=$?
	;;
esac
echo "trinity: exited $status"
# Ended by the time limit (SIGTERM), not by itself: it found no taint and kept its calls.
check ran_its_time same 143 "$status"
if [ "${TRINITY_AS}" = ve ]; then
	grep -A 24 '^ *101:' /proc/user_beancounters
	check ve_answers sh -c 'vectl enter 101 /bin/echo alive | grep -q alive'
fi
check host_answers sh -c 'ls /proc | wc -l | grep -q "^[0-9]"'
dmesg | grep -v 'WARNING: at .*/fs/hugetlbfs/inode.cpp:[0-9]* hugetlb_file_setup+' > /tmp/dmesg
check no_kernel_report sh -c '! grep -E "Oops|BUG|WARNING|Uncharging too much|blocked for more" /tmp/dmesg'
echo "trinity: done"
reboot -f
sleep 100
