#!/bin/sh
# Containers under BusyBox: the control device and the tree's own manager loaded as modules;
# containers 101 and 102 made, started, entered, limited, stopped and destroyed with vectl,
# each with BusyBox copied into tmpfs as its root. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# A destroyed container's beancounter, node and hold on the manager go from its clean-up
# thread, a moment after destroy returns: the checks of them wait with eventually.
# refused ERRNAME vectl-arguments...: vectl fails and names the error.
refused() {
	want=$1
	shift
	if vectl "$@" > /tmp/out 2>&1; then echo "succeeded: vectl $*"; return 1; fi
	has /tmp/out ": $want\$"
}
in_ve() { id=$1; shift; vectl enter $id "$@" > /tmp/in_ve 2>&1; }

# A root for container $1: BusyBox with the applets the checks run, and an init that waits.
make_root() {
	r=/ve/$1
	mkdir -p $r/bin $r/sbin $r/proc $r/sys $r/tmp $r/dev/pts
	cp /bin/busybox $r/bin/busybox
	cp /bin/ve_probe /bin/nl_listen $r/bin/
	for a in sh ps hostname cat grep sleep mount dmesg test wc ls ip tail dd ionice; do ln -s busybox $r/bin/$a; done
	# Nodes made by the host: the container's whitelist still decides what opens.
	mknod -m 666 $r/dev/null c 1 3
	mknod -m 666 $r/dev/random c 1 8
	mknod -m 666 $r/dev/ptmx c 5 2
	printf '#!/bin/sh\nexec sleep 100000\n' > $r/sbin/init
	chmod 755 $r/sbin/init
}

echo "containers: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check zqdev_insmod insmod $M/zqdev.ko
check devices_zqctl has /proc/devices '^126 zqctl$'
check class_dev same 126:0 "$(cat /sys/class/zqctl/zqctl/dev)"
check vemgmt_insmod insmod $M/vemgmt.ko
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mkdir -p /ve
mount -t tmpfs tmpfs /ve
make_root 101
make_root 102
# Objects of a cache: its active count in /proc/slabinfo.
slab_objs() { set -- $(grep "^$1 " /proc/slabinfo); echo $2; }
sysfs_nodes=$(slab_objs sysfs_dir_cache)
ls /sys/kernel/slab > /tmp/caches_before

check create_101 vectl create 101 /ve/101 ct101
check create_102 vectl create 102 /ve/102 ct102
check create_again refused EEXIST create 101 /ve/101 ct101
check start_101 vectl start 101 /sbin/init
check start_102 vectl start 102 /sbin/init
check start_again refused EBUSY start 101 /sbin/init
vectl list > /tmp/list
check list same "102 101" "$(echo $(cat /tmp/list))"
check limit_numproc vectl limit 101 5 40 40

in_ve 101 /bin/ps
check ps_init has /tmp/in_ve '^ +1 .*sleep 100000'
check ps_own_only hasnt /tmp/in_ve 'containers|kthreadd|\[ksoftirqd'
in_ve 101 /bin/hostname
check hostname_101 same ct101 "$(cat /tmp/in_ve)"
check hostname_host hasnt /proc/sys/kernel/hostname '^ct10'
# The container's clock starts with it: its uptime, read after the host's, is still shorter.
host_up=$(cut -d' ' -f1 /proc/uptime | tr -d .)
in_ve 101 /bin/cat /proc/uptime
echo "uptime: host $host_up, 101 $(cut -d' ' -f1 /tmp/in_ve | tr -d .)"
check uptime_since_start test "$(cut -d' ' -f1 /tmp/in_ve | tr -d .)" -lt "$host_up"
in_ve 101 /bin/cat /proc/user_beancounters
check ubc_own has /tmp/in_ve '^ +101: '
check ubc_no_host hasnt /tmp/in_ve '^ +0: '
check ubc_limit has /tmp/in_ve '^ +numproc +[0-9]+ +[0-9]+ +40 +40 +0$'
in_ve 101 /bin/grep envID /proc/self/status
check status_envid same "$(printf 'envID:\t101')" "$(cat /tmp/in_ve)"
# The host's root file system lies outside the container's root: its mount tables leave it out.
in_ve 101 /bin/cat /proc/self/mountinfo
check mountinfo_no_host_root hasnt /tmp/in_ve ' - rootfs '
# Only the container's own file system types are there for it.
in_ve 101 /bin/mount -t securityfs none /tmp
check securityfs_enodev has /tmp/in_ve 'No such device'
# Only the host sets I/O priorities, even the container's own root on its own tasks.
in_ve 101 /bin/ionice -c2 -n0 -p 1
check ioprio_set_eperm has /tmp/in_ve 'Operation not permitted'
# The container tunables: "fs.ve-xattr-policy" decides a container's attribute writes before
# the file system does (tmpfs keeps no "user." attributes); the host's always reach it.
cd /proc/sys
check ve_tunables same "0 0 1" "$(echo $(cat fs/ve-area-access-check fs/ve-xattr-policy net/ipv4/route/src_check))"
cd /
touch /ve/101/tmp/xa
plain="$(ve_probe xattr /ve/101/tmp/xa)"
for policy in 0 1 2; do
	echo $policy > /proc/sys/fs/ve-xattr-policy
	in_ve 101 /bin/ve_probe xattr /tmp/xa
	cp /tmp/in_ve /tmp/xattr_$policy
	ve_probe xattr /ve/101/tmp/xa > /tmp/xattr_host_$policy
done
echo 0 > /proc/sys/fs/ve-xattr-policy
check xattr_policy_checks same "$plain" "$(cat /tmp/xattr_0)"
check xattr_policy_ignores same "set ok get Operation not supported" "$(cat /tmp/xattr_1)"
check xattr_policy_rejects same "set EPERM get Operation not supported" "$(cat /tmp/xattr_2)"
check xattr_policy_spares_host same "$plain $plain $plain" "$(cd /tmp && echo $(cat xattr_host_0 xattr_host_1 xattr_host_2))"
check xattr_plain_refused same "set Operation not supported get Operation not supported" "$plain"
# Its own sysfs: device trees and classes made for it alone, with its tty class's ptmx and its
# net class.
in_ve 101 /bin/sh -c 'echo $(ls /sys) / $(ls /sys/class) / $(ls /sys/devices) / $(cat /sys/class/tty/ptmx/dev)'
check sysfs_own same "class dev devices / net tty / virtual / 5:2" "$(cat /tmp/in_ve)"
in_ve 101 /bin/ls /sys/dev/char
check sysfs_dev_char same 5:2 "$(cat /tmp/in_ve)"
check sysfs_host_kept sh -c 'test -e /sys/class/zqctl/zqctl && test -e /sys/class/tty/ttyS0 && test -e /sys/class/tty/ptmx'
check host_sees_both has /proc/user_beancounters '^ +102: '
check host_sees_host has /proc/user_beancounters '^ +0: '
check fairsched2_101 has /proc/fairsched2 '^ +101 '
check fairsched2_102 has /proc/fairsched2 '^ +102 '
# A container sees its own node only, with its own tasks in it.
in_ve 101 /bin/cat /proc/fairsched2
check fairsched2_own same "101" "$(tail -n +3 /tmp/in_ve | while read id rest; do echo $id; done)"
# A running container's node has tasks in it: it cannot be removed.
check rmnod_busy refused EBUSY rmnod 101
# An entered task takes its run count along: after 100 enters and exits the host's count (the
# root node's row, the first, counting the reader itself) and 101's (its reader alone: the init
# sleeps) are where they started.
host_running() { awk 'NR == 3 { print $4 }' /proc/fairsched2; }
ve_running() { in_ve 101 /bin/grep '^procs_running ' /proc/stat; set -- $(cat /tmp/in_ve); echo $2; }
least_host_running() { n=$(host_running); for i in 1 2 3 4; do m=$(host_running); [ $m -lt $n ] && n=$m; done; echo $n; }
host_start=$(least_host_running)
ve_start=$(ve_running)
i=0
while [ $i -lt 100 ]; do vectl enter 101 /bin/sh -c :; i=$((i + 1)); done
host_back() { same "$host_start" "$(host_running)"; }
check enter_host_running eventually host_back
check enter_ve_running same "1 1" "$ve_start $(ve_running)"

# The run image's container init reaps: 50 children orphaned in 103 leave no zombie, and once
# they are gone numproc holds the init alone; the container's stop still ends it.
make_root 103
cp /bin/ve_init /ve/103/sbin/init
check create_103 vectl create 103 /ve/103 ct103
check limit_103 vectl limit 103 5 100 100
check start_103 vectl start 103 /sbin/init
in_ve 103 /bin/sh -c 'i=0; while [ $i -lt 50 ]; do sleep 0 & i=$((i + 1)); done'
no_zombies_103() { in_ve 103 /bin/sh -c 'grep -l "^State:.Z" /proc/[0-9]*/status | wc -l'; same 0 "$(cat /tmp/in_ve)"; }
check orphans_reaped eventually no_zombies_103
numproc_103() { grep -A24 '^ *103:' /proc/user_beancounters | awk '$1 == "numproc" { print $2 }'; }
check orphans_uncharged same 1 "$(numproc_103)"
# Cores: a program of the container dumps into its root; the entering tool, whose memory is
# the host's until it runs a program of the container, does not (its init reaps the orphan).
in_ve 103 /bin/ve_probe cores /bin/ve_probe segv
check core_ve_program test -s /ve/103/core
rm -f /ve/103/core
mkfifo /tmp/hold_enter
ve_probe cores vectl enter 103 /bin/cat < /tmp/hold_enter > /dev/null 2>&1 &
tool=$!
exec 3> /tmp/hold_enter
tool_entered() { grep -q '^envID:.103$' /proc/$tool/status; }
check core_tool_entered eventually tool_entered
kill -ABRT $tool
wait $tool
exec 3>&-
check core_tool_none test ! -e /ve/103/core
check stop_103 vectl stop 103
check destroy_103 vectl destroy 103
check ubc_103_gone eventually hasnt /proc/user_beancounters '^ +103: '

# CPU shares: spinners in 101 (weight 500) and 102 (weight 1000) on the one CPU; 101's node
# has twice the share, so its used time (from its own /proc/stat) grows about twice as fast.
ve_ticks() { in_ve $1 /bin/grep '^cpu ' /proc/stat; set -- $(cat /tmp/in_ve); echo $(($2 + $3 + $4)); }
check chwt_weights sh -c 'vectl chwt 101 500 && vectl chwt 102 1000'
before_101=$(ve_ticks 101)
before_102=$(ve_ticks 102)
for id in 101 102; do
	vectl enter $id /bin/sh -c 'while [ ! -e /tmp/stop_spin ]; do :; done' &
done
sleep 4
touch /ve/101/tmp/stop_spin /ve/102/tmp/stop_spin
wait
used_101=$(($(ve_ticks 101) - before_101))
used_102=$(($(ve_ticks 102) - before_102))
echo "cpu used: 101 $used_101 102 $used_102"
check cpu_share_2to1 test $((used_101 * 10)) -ge $((used_102 * 14)) -a $((used_101 * 10)) -le $((used_102 * 30)) -a $used_102 -gt 20
rm -f /ve/101/tmp/stop_spin /ve/102/tmp/stop_spin

# Pseudo-terminals: each container has its own devpts and pty drivers, so 101's first pair is
# number 0 and carries data while the host and 102 hold pairs of their own, and none of them
# sees another's nodes.
mkfifo /tmp/hold_host_pty /tmp/hold_102_pty
ve_probe pty hold < /tmp/hold_host_pty > /tmp/host_pty 2>&1 &
host_pty_holder=$!
vectl enter 102 /bin/ve_probe pty hold < /tmp/hold_102_pty > /tmp/pty_102 2>&1 &
pty_102_holder=$!
exec 4> /tmp/hold_host_pty 5> /tmp/hold_102_pty
check pty_host_held eventually grep -qx '0 ping 0' /tmp/host_pty
check pty_102_held eventually grep -qx '0 ping 0' /tmp/pty_102
in_ve 101 /bin/ve_probe pty
check pty_101 same "0 ping 0" "$(cat /tmp/in_ve)"
in_ve 101 /bin/ls /dev/pts
check pty_101_sees_own same "" "$(cat /tmp/in_ve)"
check pty_host_sees_own same 0 "$(ls /dev/pts)"
exec 4>&- 5>&-
wait $host_pty_holder $pty_102_holder
no_pty_pairs() { same 0 "$(cat /proc/sys/kernel/pty/nr)"; }
check pty_all_released eventually no_pty_pairs
# File locks: a container lists only its own, numbered from 1, while the host lists every lock.
ve_probe lock /tmp/host_lock hold > /tmp/host_lock.out &
holder=$!
check locks_host_held eventually grep -q locked /tmp/host_lock.out
# (On a node the host made: a file the container made would keep its beancounter charged.)
in_ve 101 /bin/ve_probe lock /dev/null show
check locks_own_only sh -c "[ \"\$(tail -n +2 /tmp/in_ve | wc -l)\" = 1 ] && tail -n +2 /tmp/in_ve | grep -Eq '^1: POSIX +ADVISORY +WRITE '"
check locks_host_all sh -c "[ \"\$(ve_probe lock /tmp/host_lock2 show | tail -n +2 | wc -l)\" = 2 ]"
kill $holder
# No tty directory in a container's /proc; its /proc/sys shows its own host name.
in_ve 101 /bin/sh -c 'test -e /proc/tty && echo tty; cat /proc/sys/kernel/hostname'
check proc_tty_sys same ct101 "$(cat /tmp/in_ve)"
check host_proc_tty test -e /proc/tty/drivers
# Host tunables read but refuse writes in a container and stay writable on the host; a
# per-container one (the domain name) the container sets for itself alone.
rewrite_host_sysctls='for f in kernel/printk_ratelimit kernel/virt_osrelease; do v=$(cat /proc/sys/$f) && echo "$v" > /proc/sys/$f && echo $f; done'
in_ve 101 /bin/sh -c "$rewrite_host_sysctls"
check sysctl_host_ro same 2 "$(grep -c 'Permission denied' /tmp/in_ve)"
check sysctl_host_rw same "kernel/printk_ratelimit kernel/virt_osrelease" "$(echo $(sh -c "$rewrite_host_sysctls"))"
in_ve 101 /bin/sh -c 'echo dom101 > /proc/sys/kernel/domainname && cat /proc/sys/kernel/domainname'
check sysctl_own_rw sh -c "[ \"\$(cat /tmp/in_ve)\" = dom101 ] && ! grep -q dom101 /proc/sys/kernel/domainname"
# IPsec's settings start at their defaults in a container; the families' bundle limits are
# the host's alone.
in_ve 101 /bin/sh -c 'cd /proc/sys/net/core && echo $(cat xfrm_aevent_etime xfrm_aevent_rseqth xfrm_larval_drop xfrm_acq_expires)'
check xfrm_tunables_in_ve same "10 2 1 30" "$(cat /tmp/in_ve)"
in_ve 101 /bin/sh -c 'test -e /proc/sys/net/ipv4/xfrm4_gc_thresh || test -e /proc/sys/net/ipv6/xfrm6_gc_thresh || echo none'
check xfrm_gc_thresh_host_only same none "$(cat /tmp/in_ve)"

# The system files as a container sees them: its own beancounter's 24 rows, a fixed command
# line, no devices, no interrupts, no beancounter directory.
in_ve 101 /bin/cat /proc/user_beancounters
check ubc_version same "Version: 2.5" "$(head -n 1 /tmp/in_ve)"
check ubc_rows same 24 "$(tail -n +3 /tmp/in_ve | wc -l)"
in_ve 101 /bin/cat /proc/cmdline
check cmdline_quiet same quiet "$(cat /tmp/in_ve)"
in_ve 101 /bin/cat /proc/devices
check devices_empty same "" "$(cat /tmp/in_ve)"
in_ve 101 /bin/sh -c 'for f in /proc/interrupts /proc/bc; do test -e $f && echo $f; done'
check host_files_absent same "" "$(cat /tmp/in_ve)"
# The kernel's addresses are the host's alone: a container's /proc has no kallsyms.
in_ve 101 /bin/sh -c 'ls /proc | grep -x kallsyms; test -e /proc/kallsyms && echo present'
check kallsyms_ve_absent same "" "$(cat /tmp/in_ve)"
check kallsyms_host has /proc/kallsyms '^c1[0-9a-f]{6} T startup_32$'
in_ve 101 /bin/sh -c 'echo -17 > /proc/self/oom_adj'
check oom_adj_eperm has /tmp/in_ve 'Operation not permitted'
# Audit control is the host's: a container's request is refused.
in_ve 101 /bin/ve_probe audit
check audit_ve_refused same ECONNREFUSED "$(cat /tmp/in_ve)"
check audit_host same ok "$(ve_probe audit)"
# The whitelist: /dev/null is a container's, /dev/random only for reading.
in_ve 101 /bin/ve_probe open /dev/null
check whitelist_null same ok "$(cat /tmp/in_ve)"
in_ve 101 /bin/ve_probe open /dev/random
check whitelist_random same EPERM "$(cat /tmp/in_ve)"
check host_random sh -c 've_probe open /dev/random | grep -qx ok'
# Without raw I/O a container's direct-I/O request is dropped quietly, unless the host's
# vm.odirect_enable lets it through (to tmpfs, which has no direct I/O: EINVAL).
echo x > /ve/101/tmp/direct
in_ve 101 /bin/ve_probe direct /tmp/direct
check odirect_dropped same plain "$(cat /tmp/in_ve)"
check odirect_enable sh -c 'echo 1 > /proc/sys/vm/odirect_enable'
in_ve 101 /bin/ve_probe direct /tmp/direct
echo 0 > /proc/sys/vm/odirect_enable
check odirect_passed same EINVAL "$(cat /tmp/in_ve)"
# Granting /dev/random for reading and writing opens it in 101 alone. The host's listing shows
# grants after its own two fixed lines, but not one that widened a default (hidden) item.
# A type the whitelist has not is refused.
check devperms_grant sh -c 'vectl devperms 101 c 1:8 6 && vectl devperms 101 c 10:200 6'
in_ve 101 /bin/ve_probe open /dev/random
check devperms_random same ok "$(cat /tmp/in_ve)"
in_ve 102 /bin/ve_probe open /dev/random
check devperms_102_kept same EPERM "$(cat /tmp/in_ve)"
cp /proc/zq/devperms /tmp/devperms
devperms_listed() {
	same "Version: 2.7|         0 b 016 *:*|         0 c 006 *:*|" "$(head -n 3 /tmp/devperms | tr '\n' '|')" &&
		has /tmp/devperms '^       101 c 006 10:200$' &&
		hasnt /tmp/devperms '^ +102 | 1:8$'
}
check devperms_list devperms_listed
check devperms_bad_type refused EINVAL devperms 101 x 1:8 6
check devperms_minor_any_major refused EINVAL devperms 101 c '*:8' 6
# The host's consoles stay the host's even where the whitelist grants their numbers.
check devperms_consoles sh -c 'vectl devperms 101 c 4:0 6 && vectl devperms 101 c 5:1 6'
mknod -m 666 /ve/101/dev/tty0 c 4 0
mknod -m 666 /ve/101/dev/console c 5 1
in_ve 101 /bin/sh -c 've_probe open /dev/tty0; ve_probe open /dev/console'
check consoles_host_only same "ENODEV ENODEV" "$(echo $(cat /tmp/in_ve))"

# A container's root administers its own container, not the machine: port access, the clock
# and modules are refused with EPERM, a child cannot read a port, and the host's clock and
# modules are as they were. Its bounding set lacks raw I/O, the clock, modules and the
# machine's administration (and, as the host's, the changing of capability sets).
cp $M/zqevent.ko /ve/101/tmp/zqevent.ko
cut -d' ' -f1 /proc/modules > /tmp/modules.before
clock_before=$(date +%s)
in_ve 101 /bin/ve_probe host /tmp/zqevent.ko
check host_calls_refused same "iopl EPERM|ioperm EPERM|settimeofday EPERM|clock_settime EPERM|adjtimex EPERM|init_module EPERM|delete_module EPERM|port SIGSEGV|" "$(tr '\n' '|' < /tmp/in_ve)"
check host_clock_kept test $(($(date +%s) - clock_before)) -lt 60
check host_modules_kept same "$(cat /tmp/modules.before)" "$(cut -d' ' -f1 /proc/modules)"
in_ve 101 /bin/grep CapBnd /proc/self/status
check cap_bset_101 same "$(printf 'CapBnd:\tfffffffffddcfeff')" "$(cat /tmp/in_ve)"
rm /ve/101/tmp/zqevent.ko

# I/O accounting through a block device. 101 dirties pages of the RAM disk's page cache while
# the host holds the node open, so they stay dirty until the host's sync writes them back: the
# write-back, done by the host, is 101's; so are the reads 101 makes, and its /proc/vmstat
# shows them. Nothing was dropped dirty, and every dirtied page got its record.
check rdisk_insmod insmod $M/rdisk.ko size_kb=1024
mknod /dev/rdisk0 b 254 0
mknod -m 666 /ve/101/dev/rdisk0 b 254 0
check devperms_rdisk vectl devperms 101 b 254:0 6
# Quota control needs the whitelist's quota right on the device: refused before anything else
# in 101; once granted (old form 016, octal), the call goes on (nothing is mounted there:
# ENODEV, as on the host).
in_ve 101 /bin/ve_probe quota /dev/rdisk0
check quota_ve_refused same EPERM "$(cat /tmp/in_ve)"
check quota_host same ENODEV "$(ve_probe quota /dev/rdisk0)"
check devperms_quota vectl devperms 101 b 254:0 16
in_ve 101 /bin/ve_probe quota /dev/rdisk0
check quota_ve_granted same ENODEV "$(cat /tmp/in_ve)"
io() { awk -v r=$2 '$1 == r { print $2 }' /proc/bc/$1/ioacct; }
exec 3</dev/rdisk0
host_write=$(io 0 write)
host_read=$(io 0 read)
check ioacct_dd_write in_ve 101 /bin/dd if=/bin/busybox of=/dev/rdisk0 bs=4096 count=16 conv=notrunc
check ioacct_dirtied same "65536 0 16" "$(io 101 dirty) $(io 101 write) $(io 101 io_pbs)"
# sync hands the node's own pages to the disk's flusher and returns: the write-back follows.
written_back_101() { same "65536 65536 0" "$(io 101 dirty) $(io 101 write) $(io 101 io_pbs)"; }
sync
check ioacct_written_back eventually written_back_101
check ioacct_host_wrote_none same "$host_write" "$(io 0 write)"
in_ve 101 /bin/dd if=/dev/rdisk0 of=/dev/null bs=4096 count=32 skip=64
check ioacct_read test "$(io 101 read)" -ge 131072
check ioacct_host_read_none same "$host_read" "$(io 0 read)"
check ioacct_none_cancelled same "0 0" "$(io 101 cancel) $(io 101 missed)"
in_ve 101 /bin/grep -E '^pgpg(in|out) ' /proc/vmstat
check vmstat_own_pgpg same "pgpgin $(($(io 101 read) >> 10)) pgpgout 64" "$(echo $(cat /tmp/in_ve))"
exec 3<&-
check rdisk_rmmod rmmod rdisk

# Disk weights: a container's I/O priority set from the host becomes its group's weight (200
# + 75 x level), never from inside a container; the manager's /proc/zq/blkio sets weights 100
# and 1000 and shows what the scheduler charged. Two containers read one slow disk at once:
# when the heavier one is done, it has had more disk time and more sectors than the lighter.
check blkio_insmod insmod $M/rdisk.ko size_kb=16384 delay_us=300
mknod -m 666 /ve/102/dev/rdisk0 b 254 0
check devperms_rdisk_102 vectl devperms 102 b 254:0 6
check blkio_ioprio same 0 "$(ve_probe ioprio 101 4)"
check blkio_ioprio_weight has /proc/zq/blkio '^101 weight 500$'
check blkio_ioprio_rt same ERANGE "$(ve_probe ioprio 101 0 1)"
check blkio_ioprio_unknown same ESRCH "$(ve_probe ioprio 4242 4)"
in_ve 101 /bin/ve_probe ioprio 101 4
check blkio_ioprio_inside same EPERM "$(cat /tmp/in_ve)"
check blkio_weights sh -c 'echo "101 100" > /proc/zq/blkio && echo "102 1000" > /proc/zq/blkio'
check blkio_weight_bounds sh -c '! echo "101 99" > /proc/zq/blkio 2>/dev/null && ! echo "101 1001" > /proc/zq/blkio 2>/dev/null'
check blkio_weights_shown sh -c "grep -q '^101 weight 100$' /proc/zq/blkio && grep -q '^102 weight 1000$' /proc/zq/blkio"
vectl enter 101 /bin/dd if=/dev/rdisk0 of=/dev/null bs=4096 count=1024 iflag=direct > /dev/null 2>&1 &
light=$!
vectl enter 102 /bin/dd if=/dev/rdisk0 of=/dev/null bs=4096 count=256 skip=2048 iflag=direct > /dev/null 2>&1 &
heavy=$!
wait $heavy
cp /proc/zq/blkio /tmp/blkio
wait $light
blk() { awk -v v=$1 -v w=$2 '$1 == v && $2 == w && $3 == "254:0" { print $4 }' /tmp/blkio; }
check blkio_heavier_sectors sh -c "[ 0$(blk 102 sectors) -gt 0$(blk 101 sectors) ] || cat /tmp/blkio"
check blkio_heavier_time sh -c "[ 0$(blk 102 time) -gt 0$(blk 101 time) ] || cat /tmp/blkio"
check blkio_rmmod rmmod rdisk

# System V objects and POSIX message queues live in the name space they were made in.
check ipc_host_make ve_probe ipc make 0x5151
in_ve 101 /bin/ve_probe ipc make 0x5252
check ipc_101_make same "" "$(cat /tmp/in_ve)"
in_ve 101 /bin/ve_probe ipc find 0x5151
check ipc_host_hidden same none "$(cat /tmp/in_ve)"
in_ve 101 /bin/ve_probe ipc find 0x5252
check ipc_101_own same "msg sem shm mq" "$(cat /tmp/in_ve)"
in_ve 102 /bin/ve_probe ipc find 0x5252
check ipc_102_hidden same none "$(cat /tmp/in_ve)"
check ipc_host_own same "msg sem shm mq" "$(ve_probe ipc find 0x5151)"
check ipc_101_hidden_host same none "$(ve_probe ipc find 0x5252)"

# Networking: each container runs in a network namespace of its own, made at its start.
# Notices stay in their namespace: listeners of uevents and link notices in 101 hear nothing of
# the host's new dummy0, which the host's own listeners hear; and none of the host's hears what
# 101 does to its lo, which 101's listener does.
listeners_ready() { for f in "$@"; do eventually grep -qx ready /tmp/$f || return 1; done; }
nl_listen uevent add dummy0 30 > /tmp/uev_host 2>&1 &
l1=$!
nl_listen link dummy0 30 > /tmp/link_host 2>&1 &
l2=$!
vectl enter 101 /bin/nl_listen uevent add dummy0 8 > /tmp/uev_101 2>&1 &
l3=$!
vectl enter 101 /bin/nl_listen link dummy0 8 > /tmp/link_101 2>&1 &
l4=$!
check net_listeners_ready listeners_ready uev_host link_host uev_101 link_101
check dummy_insmod insmod $M/dummy.ko
wait $l1 $l2 $l3 $l4
check uevent_host_hears has /tmp/uev_host '^add@.*/dummy0$'
check link_host_hears has /tmp/link_host '^LINK 16 dummy0$'
check uevent_101_deaf hasnt /tmp/uev_101 '^add@|dummy0'
check link_101_deaf hasnt /tmp/link_101 '^LINK '
# With dummy0 on the host, 101's loopback device is still index 1 and the only interface it
# sees, in its /proc/net, netlink and sysfs alike.
in_ve 101 /bin/cat /proc/net/dev
check net_dev_own sh -c "[ \"\$(tail -n +3 /tmp/in_ve | wc -l)\" = 1 ] && tail -n +3 /tmp/in_ve | grep -Eq '^ +lo:'"
in_ve 101 /bin/ip link
check ip_link_own sh -c "[ \"\$(grep -Ec '^[0-9]+: ' /tmp/in_ve)\" = 1 ] && grep -Eq '^1: lo: <LOOPBACK' /tmp/in_ve"
in_ve 101 /bin/sh -c 'echo $(ls /sys/class/net) $(cat /sys/class/net/lo/ifindex)'
check sysfs_net_own same "lo 1" "$(cat /tmp/in_ve)"
# Its interfaces' settings are read-only there, and what belongs to the host's side is absent.
in_ve 101 /bin/sh -c 'ls -1 /sys/class/net/lo; echo 1500 > /sys/class/net/lo/mtu; cat /sys/class/net/lo/mtu'
check sysfs_net_ro sh -c "grep -qx mtu /tmp/in_ve && ! grep -Eqx 'speed|duplex|dev_id|ifalias' /tmp/in_ve && [ \"\$(tail -n 1 /tmp/in_ve)\" = 16436 ]"
check host_lo_kept same "1 2" "$(echo $(cat /sys/class/net/lo/ifindex /sys/class/net/dummy0/ifindex))"
nl_listen uevent add lo 8 > /tmp/uev_host 2>&1 &
l1=$!
nl_listen link lo 8 > /tmp/link_host 2>&1 &
l2=$!
vectl enter 101 /bin/nl_listen link lo 30 > /tmp/link_101 2>&1 &
l4=$!
check net_listeners_ready_again listeners_ready uev_host link_host link_101
# (A container may not make devices of kinds that are not safe in one, such as dummy: its lo is
# what it changes.)
in_ve 101 /bin/sh -c 'ip link set lo up; echo add > /sys/class/net/lo/uevent; ip link'
check lo_101_up has /tmp/in_ve '^1: lo: <LOOPBACK,UP,LOWER_UP>'
wait $l1 $l2 $l4
check link_101_hears has /tmp/link_101 '^LINK 16 lo$'
check uevent_host_deaf hasnt /tmp/uev_host '^add@'
check link_host_deaf hasnt /tmp/link_host '^LINK '
check dummy_rmmod rmmod dummy

# Sockets: abstract Unix names, ports and the /proc/net tables are each namespace's own, and
# 101's sockets are charged to its beancounter while they live.
rows_101() {
	for r in "$@"; do
		grep -A24 '^ *101:' /proc/user_beancounters | sed 's/^ *101://' | awk -v r=$r '$1 == r { print $2 }'
	done
}
socks_before=$(echo $(rows_101 numtcpsock numothersock))
mkfifo /tmp/hold_net_host /tmp/hold_net_101
ve_probe net 4660 qv_host < /tmp/hold_net_host > /tmp/net_host 2>&1 &
h1=$!
vectl enter 101 /bin/ve_probe net 9029 qv_101 < /tmp/hold_net_101 > /tmp/net_101 2>&1 &
h2=$!
exec 7> /tmp/hold_net_host 8> /tmp/hold_net_101
check net_host_held eventually grep -qx held /tmp/net_host
check net_101_held eventually grep -qx held /tmp/net_101
socks_held=$(echo $(rows_101 numtcpsock numothersock))
echo "sockets of 101 (numtcpsock numothersock): before $socks_before, held $socks_held"
in_ve 101 /bin/ve_probe connect qv_101
check abstract_own same ok "$(cat /tmp/in_ve)"
in_ve 101 /bin/ve_probe connect qv_host
check abstract_host_hidden same ECONNREFUSED "$(cat /tmp/in_ve)"
in_ve 102 /bin/ve_probe connect qv_101
check abstract_102_hidden same ECONNREFUSED "$(cat /tmp/in_ve)"
check abstract_101_hidden same ECONNREFUSED "$(ve_probe connect qv_101)"
check abstract_host_own same ok "$(ve_probe connect qv_host)"
# The host's port and name are free in 101.
in_ve 101 /bin/ve_probe net 4660 qv_host < /dev/null
check net_same_names_101 same held "$(cat /tmp/in_ve)"
for f in tcp udp; do
	in_ve 101 /bin/cat /proc/net/$f
	check proc_${f}_own sh -c "grep -q ':2345 ' /tmp/in_ve && ! grep -q ':1234 ' /tmp/in_ve"
	check proc_${f}_host sh -c "grep -q ':1234 ' /proc/net/$f && ! grep -q ':2345 ' /proc/net/$f"
done
in_ve 101 /bin/cat /proc/net/unix
check proc_unix_own sh -c "grep -q '@qv_101\$' /tmp/in_ve && ! grep -q '@qv_host\$' /tmp/in_ve"
check proc_unix_host sh -c "grep -q '@qv_host\$' /proc/net/unix && ! grep -q '@qv_101\$' /proc/net/unix"
socks_rose() {
	set -- $socks_before $socks_held
	[ $3 -gt $1 ] && [ $4 -ge $(($2 + 2)) ] || { echo "numtcpsock $1 to $3, numothersock $2 to $4"; return 1; }
}
check socks_charged_101 socks_rose
exec 7>&- 8>&-
wait $h1 $h2
socks_back() { same "$socks_before" "$(echo $(rows_101 numtcpsock numothersock))"; }
check socks_uncharged_101 eventually socks_back

# A container's log ring: its own fault lines, each whole, and none of the host's messages.
echo 1 > /proc/sys/debug/exception-trace
in_ve 101 /bin/ve_probe segv
in_ve 101 /bin/ve_probe segv
in_ve 101 /bin/dmesg
check dmesg_own same 2 "$(grep -cE '^(\[[ 0-9.]+\] )?(<6>)?ve_probe\[[0-9]+\]: segfault at 10 ip [0-9a-fx]+ sp [0-9a-fx]+ error [0-9a-f]+$' /tmp/in_ve)"
check dmesg_no_host hasnt /tmp/in_ve 'Quorv version|zqctl'
dmesg > /tmp/dmesg
check dmesg_host_clean hasnt /tmp/dmesg 've_probe'
echo 0 > /proc/sys/debug/exception-trace

# The area check's report: with "fs.ve-area-access-check" 1 a container task's lookups outside
# its area (its root and what is made or mounted there) are reported, each with the task's
# established connections (a listener is not one) and then its parent's: its own files are not,
# and the host's file behind its standard input is. With 0x100 the host's lookups in a
# container's area are reported.
# Alerts go to the ring of the container the task acts in.
alerts() { { vectl enter 101 /bin/dmesg; dmesg; } | grep -c 'check alert'; }
echo x > /ve/101/tmp/xa
echo x > /tmp/area_host
alerts_before=$(alerts)
echo 1 > /proc/sys/fs/ve-area-access-check
in_ve 101 /bin/ve_probe connected /tmp/xa
echo 0 > /proc/sys/fs/ve-area-access-check
check area_own_quiet same "$alerts_before" "$(alerts)"
echo 1 > /proc/sys/fs/ve-area-access-check
vectl enter 101 /bin/ve_probe connected /proc/self/fd/0 < /tmp/area_host > /tmp/in_ve 2>&1
echo 0 > /proc/sys/fs/ve-area-access-check
set -- $(cat /tmp/in_ve)
check area_connected same "ok" "$3"
in_ve 101 /bin/dmesg
cat /tmp/in_ve > /tmp/area_alerts
dmesg >> /tmp/area_alerts
check area_alert has /tmp/area_alerts 'Access check alert! file:\[[^]]*\] from '
echo 256 > /proc/sys/fs/ve-area-access-check
cat /ve/101/tmp/xa > /dev/null
echo 0 > /proc/sys/fs/ve-area-access-check
check area_host_alert sh -c 'dmesg | grep -q "Access check alert! file:\[/ve/101/tmp/xa\]"'
check area_alert_task has /tmp/area_alerts 'Task [0-9]+/[0-9]+\[ve_probe\] from VE101, execenv 101'
check area_client_connection has /tmp/area_alerts "connection from 127.0.0.1:$2 to port $1\$"
check area_server_connection has /tmp/area_alerts "connection from 127.0.0.1:$1 to port $2\$"
check area_no_listener hasnt /tmp/area_alerts "connection from 0.0.0.0:"

# Counted objects: while a task in 101 holds files, a lock, a pty master, queued signals and
# new dentries, 101's rows hold more of each (and of kernel memory); once it has given them
# back and gone, each row is back where it was.
counted="numfile numflock numpty numsiginfo dcachesize kmemsize"
held_101() {
	for r in $counted; do
		grep -A24 '^ *101:' /proc/user_beancounters | sed 's/^ *101://' | awk -v r=$r '$1 == r { print $2 }'
	done
}
counts_before=$(echo $(held_101))
mkfifo /tmp/hold_objects
vectl enter 101 /bin/ve_probe objects < /tmp/hold_objects > /tmp/objects 2>&1 &
objects_holder=$!
exec 6> /tmp/hold_objects
check objects_held eventually grep -qx held /tmp/objects
counts_held=$(echo $(held_101))
exec 6>&-
wait $objects_holder
echo "counted objects of 101 ($counted): before $counts_before, held $counts_held"
rose() {
	set -- $counts_before $counts_held
	for r in $counted; do
		[ $7 -gt $1 ] || { echo "$r did not rise: $1 to $7"; return 1; }
		shift
	done
}
check objects_rise rose
counts_back() { same "$counts_before" "$(echo $(held_101))"; }
check objects_fall eventually counts_back

# Socket records are 101's kernel memory: 32 TCP sockets cost 101 more than 32 UDP sockets, by
# about what their records differ (the file, inode and dentry of each cost the same; the slab
# rounds each record up, so half the difference is asked for).
kmem_101() { grep -A24 '^ *101:' /proc/user_beancounters | sed 's/^ *101://' | awk '$1 == "kmemsize" { print $2 }'; }
record_size() { awk -v p=$1 '$1 == p { print $2 }' /proc/net/protocols; }
for t in udp tcp; do
	mkfifo /tmp/hold_$t
	kmem_before=$(kmem_101)
	vectl enter 101 /bin/ve_probe sockets $t 32 < /tmp/hold_$t > /tmp/sockets_$t 2>&1 &
	holder=$!
	exec 6> /tmp/hold_$t
	check sockets_${t}_held eventually grep -qx held /tmp/sockets_$t
	eval kmem_$t=$(( $(kmem_101) - kmem_before ))
	exec 6>&-
	wait $holder
	rm /tmp/hold_$t
done
record_diff=$(( 32 * ($(record_size TCP) - $(record_size UDP)) ))
echo "kernel memory of 32 sockets in 101: udp $kmem_udp, tcp $kmem_tcp; records differ by $record_diff"
check socket_records_charged test $((kmem_tcp - kmem_udp)) -ge $((record_diff / 2))

# Limits: a hog in 101 is refused at its beancounter's limit, whose failure count moves, and
# 102 and the host go on. numfile stays below the descriptor limit, or EMFILE answers first.
for r in procs:ENOMEM:numproc:5:40 mem:ENOMEM:privvmpages:2:4096 files:ENFILE:numfile:19:64; do
	IFS=: read what want row id limit <<EOF
$r
EOF
	vectl limit 101 $id $limit $limit
	in_ve 101 /bin/ve_probe hog $what
	check hog_$what same $want "$(cat /tmp/in_ve)"
	grep -A24 '^ *101:' /proc/user_beancounters > /tmp/ub101
	check failcnt_$row has /tmp/ub101 " $row( +[0-9]+){4} +[1-9][0-9]*\$"
done
# While a fork bomb in 101 is held at its numproc limit, 102 and the host still fork and run.
mkfifo /tmp/hold
vectl enter 101 /bin/ve_probe hog procs hold < /tmp/hold > /tmp/held 2>&1 &
hogger=$!
exec 3> /tmp/hold
check held_at_limit eventually grep -qx ENOMEM /tmp/held
check held_host_runs test "$(ps | wc -l)" -gt 1
in_ve 102 /bin/sh -c 'ps | wc -l'
check held_102_runs test "$(cat /tmp/in_ve)" -gt 1
exec 3>&-
wait $hogger
# Out of memory with 101 unlimited: its beancounter is the one above its guarantee, so the
# victim is its hog, and the host and 102 go on (below).
vectl limit 101 2 2147483647 2147483647
in_ve 101 /bin/ve_probe hog touch
check oom_hog_killed same 137 $?
oom_line() { dmesg | grep -Eq 'OOM killed process ve_probe \(pid=[0-9]+, ve=101\) exited'; }
check oom_ve101 eventually oom_line
check oom_only_101 sh -c "! dmesg | grep -E 'OOM killed process' | grep -vq 've=101'"

# The statistics call: the host lists every top beancounter and reads a whole record, and a
# request for a 2 s period is answered with its signal; a container is refused.
check ubstat_list same "102 101 0" "$(ve_probe ubstat list)"
check ubstat_full same 808 "$(ve_probe ubstat full 101)"
check ubstat_notify same signal "$(ve_probe ubstat notify)"
in_ve 101 /bin/ve_probe ubstat list
check ubstat_in_ve same EPERM "$(cat /tmp/in_ve)"
in_ve 101 /bin/ve_probe luid
check luid_101 same 101 "$(cat /tmp/in_ve)"
check host_runs test "$(ps | wc -l)" -gt 1
in_ve 102 /bin/sh -c 'ps | wc -l'
check ve102_runs test "$(cat /tmp/in_ve)" -gt 1

# Reboot and halt from inside a container end its init and with it the container, never the
# machine: the call returns 0 and every task of 102 goes (the caller too, before it could say
# "alive"; the shell may report vectl killed), the host's listeners hear a reboot after the restart and a stop after the halt, the
# host and 101 run on, and 102 starts again. Ctrl-Alt-Del's policy stays the host's.
check reboot_zqevent_insmod insmod $M/zqevent.ko reboot_event=1
for r in restart:ve-reboot halt:ve-stop; do
	how=${r%:*}
	notice=${r#*:}@102
	nl_listen zqevent $notice 30 > /tmp/reboot_notice 2>&1 &
	listener=$!
	check ${how}_listener eventually grep -qx ready /tmp/reboot_notice
	in_ve 102 /bin/ve_probe reboot $how
	check ${how}_102_ends same "" "$(grep -vx -e 0 -e Killed /tmp/in_ve)"
	check ${how}_102_down_starts eventually vectl start 102 /sbin/init
	wait $listener
	check ${how}_102_notice has /tmp/reboot_notice "^MSG [0-9]+ $notice\$"
	check ${how}_host_runs test "$(ps | wc -l)" -gt 1
	in_ve 101 /bin/hostname
	check ${how}_101_runs same ct101 "$(cat /tmp/in_ve)"
	in_ve 102 /bin/hostname
	check ${how}_102_runs same ct102 "$(cat /tmp/in_ve)"
done
check reboot_zqevent_rmmod rmmod zqevent
cad=$(cat /proc/sys/kernel/ctrl-alt-del)
in_ve 102 /bin/ve_probe reboot cad_off
check cad_off_102 same 0 "$(cat /tmp/in_ve)"
check cad_host_kept same "$cad" "$(cat /proc/sys/kernel/ctrl-alt-del)"

# Bad input: a type byte nobody serves, a record of the wrong size, a bad field; an
# unprivileged open, and a caller that gave up root after opening.
check unknown_type refused ENOTTY raw 0x00004201
check wrong_size refused EINVAL raw 0x40085101
check bad_field refused EINVAL create 0 /ve/101 zero
check not_root_open refused EACCES asuser 1000 list
check dropped_root refused EPERM dropped 1000 list

# Container notices: with zqevent loaded the host's listeners of group 1 of protocol 31 hear
# each stop and start, as "ve-stop@101" and "ve-start@101" with no terminator.
check zqevent_insmod insmod $M/zqevent.ko
nl_listen zqevent ve-start@101 60 > /tmp/zqevents &
zq_pid=$!
check zqevent_listener eventually has /tmp/zqevents '^ready$'
check stop_101 vectl stop 101
# Before its release the stopped container's beancounter holds nothing of its tasks.
grep -A24 '^ *101:' /proc/user_beancounters > /tmp/ub101
check stopped_numproc has /tmp/ub101 ' numproc +0 '
check stopped_privvm has /tmp/ub101 ' privvmpages +0 '
check stopped_physpages has /tmp/ub101 ' physpages +0 '
check stopped_counted same "0 0 0 0 0 0" "$(echo $(held_101))"
check destroy_101 vectl destroy 101
check ubc_gone eventually hasnt /proc/user_beancounters '^ +101: '
check fairsched_gone eventually hasnt /proc/fairsched2 '^ +101 '
check recreate_101 vectl create 101 /ve/101 ct101
check restart_101 vectl start 101 /sbin/init
in_ve 101 /bin/hostname
check hostname_again same ct101 "$(cat /tmp/in_ve)"
wait $zq_pid
check zqevent_listener_done same 0 $?
check zqevent_stop has /tmp/zqevents '^MSG 11 ve-stop@101$'
check zqevent_start has /tmp/zqevents '^MSG 12 ve-start@101$'
# A start makes the container its own copy of the proc type, and its stop must free it. The
# allocator's trace events show each copy (an allocation made in register_ve_fs_type) and
# whether a free of the same block followed: three starts and stops leave none behind.
vectl stop 101
mount -t debugfs none /sys/kernel/debug
T=/sys/kernel/debug/tracing
set -- $(sort /proc/kallsyms | grep -A1 ' register_ve_fs_type$' | cut -d' ' -f1)
echo 4096 > $T/buffer_size_kb
echo "call_site >= 0x$1 && call_site < 0x$2" > $T/events/kmem/kmem_cache_alloc/filter
echo 1 > $T/events/kmem/kmem_cache_alloc/enable
echo 1 > $T/events/kmem/kfree/enable
for i in 1 2 3; do vectl start 101 /sbin/init && vectl stop 101; done
echo 0 > $T/events/kmem/kmem_cache_alloc/enable
echo 0 > $T/events/kmem/kfree/enable
cat $T/trace > /tmp/copies
echo > $T/trace
echo 0 > $T/events/kmem/kmem_cache_alloc/filter
copies_made_freed() {
	awk '/ kmem_cache_alloc: /{ for (i = 1; i <= NF; i++) if ($i ~ /^ptr=/) { live[$i] = 1; made++ } }
		/ kfree: /{ for (i = 1; i <= NF; i++) if ($i ~ /^ptr=/ && ($i in live)) { delete live[$i]; freed++ } }
		END { print made + 0, freed + 0 }' /tmp/copies
}
check type_copies_freed same "3 3" "$(copies_made_freed)"
check restart_again vectl start 101 /sbin/init
check stop_all sh -c 'vectl stop 101 && vectl stop 102'
check destroy_all sh -c 'vectl destroy 101 && vectl destroy 102'
check none_left same "" "$(vectl list)"
# Whole lives of a container leave every object cache as they found it: beancounters, ve and
# fair-scheduler nodes, name spaces, tasks, files, sockets, dentries, inodes, sysfs nodes and
# cgroups. Three lives in a row, each entered to run ps, list /sys, make an IPC object, hold
# files, a lock, a pty and queued signals, and connect a socket; the files these checks write
# exist before the first count. A cache's active count takes the free objects of each CPU's
# current slab as in use, so where the slab boundaries fall moves it by less than one slab's
# objects per CPU: a leak shows as a slab or more.
cpus=$(grep -c '^processor' /proc/cpuinfo)
cat /proc/slabinfo > /tmp/slab.after
cat /proc/slabinfo > /tmp/slab.before
one_life() {
	vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init &&
		in_ve 101 /bin/sh -c 'ps; ls /sys /proc > /dev/null' &&
		in_ve 101 /bin/ve_probe ipc make 0x5353 &&
		in_ve 101 /bin/ve_probe objects < /dev/null && grep -qx held /tmp/in_ve &&
		in_ve 101 /bin/ve_probe connect nobody_here && grep -qx ECONNREFUSED /tmp/in_ve &&
		vectl stop 101 && vectl destroy 101 &&
		eventually hasnt /proc/user_beancounters '^ +101: '
}
lives() { for i in 1 2 3; do one_life || { echo "life $i failed"; cat /tmp/in_ve; return 1; }; done; }
check lives_run lives
slab_counts_back() {
	cat /proc/slabinfo > /tmp/slab.after
	# Two caches may share a name: each is told by its place among those of its name.
	awk -v cpus=$cpus 'NR == FNR { if ($1 !~ /^#/ && NF > 5) before[$1 "#" seen[$1]++] = $2; next }
		{ k = $1 "#" again[$1]++ }
		(k in before) { d = $2 - before[k]; if (d < 0) d = -d;
			if (d >= $5 * cpus) { print $1 ": " before[k] " before, " $2 " after"; bad = 1 } }
		END { exit bad }' /tmp/slab.before /tmp/slab.after
}
check slab_counts_back eventually slab_counts_back
# A stop waits for a container's tasks only so long. A vectl that entered 101 and is killed by
# the stop stays a zombie until its parent reaps it, and here its parent is that very stop: the
# stop fails with ETIMEDOUT and names it. Once the stop is gone the host's init reaps it and the
# container goes down by itself. A start whose init cannot run fails with the exec error and
# leaves the container down for the next start. None of it leaves objects behind.
printf 'junk\n' > /ve/101/tmp/junk
chmod 755 /ve/101/tmp/junk
printf '#!/bin/sh\n' > /ve/101/tmp/noexec
: > /tmp/left
cat /proc/slabinfo > /tmp/slab.before
check zombie_start sh -c 'vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init'
sh -c 'vectl enter 101 /bin/sleep 1000 &
	until vectl enter 101 /bin/ps | grep -q "[s]leep 1000$"; do sleep 0.1; done
	exec vectl stop 101' > /tmp/out 2>&1
check stop_zombie_timeout has /tmp/out ': ETIMEDOUT$'
dmesg | grep 'vemgmt: container 101' > /tmp/left
check stop_zombie_named has /tmp/left 'vemgmt: container 101: [0-9]+ \(vectl\) zombie, parent [0-9]+ \(vectl\)$'
check zombie_reaped_down eventually refused ESRCH stop 101
for r in /nonexistent:ENOENT /tmp/noexec:EACCES /tmp/junk:ENOEXEC; do
	check start_init_${r#*:} refused ${r#*:} start 101 ${r%:*}
	check start_after_${r#*:} sh -c 'vectl start 101 /sbin/init && vectl stop 101'
done
check zombie_destroy vectl destroy 101
check zombie_ubc_gone eventually hasnt /proc/user_beancounters '^ +101: '
check zombie_slab_counts_back eventually slab_counts_back
rm /ve/101/tmp/junk /ve/101/tmp/noexec
dmesg > /tmp/dmesg
# Every sysfs node the containers had (roots, device trees, tty classes) went with them. The
# active count takes the free objects of a CPU's current slab as in use, so where the slab
# boundaries fall moves it by less than one slab's objects: a leak shows as a slab or more.
# zqevent came after the first count: its module's own nodes go first, or they and the slab
# boundaries add up to a slab that was never lost.
check rmmod_zqevent rmmod zqevent
# A cache first made during the run stays, with its nodes: the pid cache of the containers'
# namespace depth is made at their first start and kept for the next namespace of that depth.
new_cache_nodes() {
	n=0
	for c in $(ls /sys/kernel/slab | grep -vxFf /tmp/caches_before); do
		n=$((n + 1 + $(ls -A /sys/kernel/slab/$c | wc -l)))
	done
	echo $n
}
sysfs_nodes_back() {
	set -- $(grep "^sysfs_dir_cache " /proc/slabinfo)
	d=$(($2 - sysfs_nodes - $(new_cache_nodes)))
	[ ${d#-} -lt $5 ] || { echo "sysfs_dir_cache: $sysfs_nodes before, $2 after"; return 1; }
}
check sysfs_nodes_back eventually sysfs_nodes_back
check no_leaks hasnt /tmp/dmesg 'Ub [0-9]+ helds|UB: Bad refcount|CG: leaking|Oops|BUG: '
check rmmod_vemgmt eventually rmmod vemgmt
check rmmod_zqdev eventually rmmod zqdev
check devices_gone hasnt /proc/devices '^126 zqctl$'
echo "containers: done"
reboot -f
