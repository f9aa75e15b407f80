#!/bin/sh
# Classes and filters through Debian's tc on lo: the test discipline tctest with classes 1:1
# and 1:2, control-group filters numbered from priority 49152 down when none is given, pings
# counted in the default class 1:1 while the host's group has no class id, and the echo
# requests in 1:2 only once the container manager gives it 0x10002 (the replies, sent from the
# receive path, stay in 1:1); a discipline grafted under its own class refused, a filter
# deleted by priority, and container 101, which sees no discipline, class or filter and is
# refused with EINVAL. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# Debian's tc (BusyBox has its own); its answer to a request, errors included, in /tmp/out.
tc() { /usr/local/sbin/tc "$@"; }
tcq() { tc "$@" > /tmp/out 2>&1 || { cat /tmp/out; return 1; }; }
# pkts CLASS: the packets tctest's class CLASS sent.
pkts() { tc -s class show dev lo | awk -v c="$1" '$1 == "class" && $3 == c { getline; print $4 }'; }

echo "tc_classes: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check lo_up ip link set lo up
check tctest_insmod insmod $M/tctest.ko
check tctest_root tcq qdisc add dev lo root handle 1: tctest
tc class show dev lo > /tmp/c
check class_one has /tmp/c '^class tctest 1:1 root'
check class_two has /tmp/c '^class tctest 1:2 root'

check filter_first tcq filter add dev lo parent 1: protocol ip handle 1: cgroup
check filter_second tcq filter add dev lo parent 1: protocol ip handle 2: cgroup
tc filter show dev lo > /tmp/f
check filter_49152 has /tmp/f 'protocol ip pref 49152 cgroup'
check filter_49151 has /tmp/f 'protocol ip pref 49151 cgroup'
check filter_handle has /tmp/f 'pref 49151 cgroup.*handle 0x2'

# The shell's group has no class id: its pings go to the default class.
ping -c 3 127.0.0.1 > /dev/null 2>&1
tc -s class show dev lo > /tmp/c
check counted_in_one sh -c "awk '/^class tctest 1:1/ { getline; exit !(\$2 > 0 && \$4 >= 6) }' /tmp/c || { cat /tmp/c; false; }"
check none_in_two sh -c "awk '/^class tctest 1:2/ { getline; exit !(\$2 == 0) }' /tmp/c"

# The host's group gets class id 0x10002 through the container manager: the pings' requests
# go to 1:2, their replies, sent from the receive path, to the default class.
check ve_modules sh -c "insmod $M/zqdev.ko && insmod $M/vemgmt.ko"
mknod -m 600 /dev/zqctl c 126 0
check classid_set sh -c 'echo "0 0x10002" > /proc/zq/net_cls'
check classid_shown has /proc/zq/net_cls '^0 classid 0x10002$'
one=$(pkts 1:1)
ping -c 3 127.0.0.1 > /dev/null 2>&1
check classid_in_two same 3 "$(pkts 1:2)"
check classid_replies_in_one same $((one + 3)) "$(pkts 1:1)"
check classid_reset sh -c 'echo "0 0" > /proc/zq/net_cls'
ping -c 1 127.0.0.1 > /dev/null 2>&1
check classid_gone same 3 "$(pkts 1:2)"

tcq qdisc replace dev lo parent 1:2 handle 1: tctest
check graft_loop has /tmp/out 'Too many levels of symbolic links'

# Container 101 with Debian's tc: traffic control is the host's alone.
mkdir -p /ve
mount -t tmpfs tmpfs /ve
r=/ve/101
mkdir -p $r/bin $r/sbin $r/proc $r/sys $r/tmp $r/dev $r/lib $r/usr/local/sbin
cp /bin/busybox $r/bin/
for a in sh sleep; do ln -s busybox $r/bin/$a; done
cp -a /lib/ld-linux.so.2 /lib/i386-linux-gnu $r/lib/
cp /usr/local/sbin/tc $r/usr/local/sbin/
printf '#!/bin/sh\nexec sleep 100000\n' > $r/sbin/init
chmod 755 $r/sbin/init
check ve_start sh -c 'vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init'
# The container's own group has a class id of its own; a container that does not run has none.
check ve_classid_set sh -c 'echo "101 0x10001" > /proc/zq/net_cls'
check ve_classid_shown has /proc/zq/net_cls '^101 classid 0x10001$'
check host_classid_apart has /proc/zq/net_cls '^0 classid 0x0$'
check no_such_ve sh -c '! echo "102 1" > /proc/zq/net_cls'
for what in qdisc class filter; do
	vectl enter 101 /usr/local/sbin/tc $what show dev lo > /tmp/ve 2>&1
	check ve_sees_no_$what same "" "$(cat /tmp/ve)"
done
vectl enter 101 /usr/local/sbin/tc qdisc add dev lo root pfifo > /tmp/ve 2>&1
check ve_refused has /tmp/ve 'Invalid argument'
vectl enter 101 /usr/local/sbin/tc filter add dev lo parent 1: protocol ip handle 1: cgroup > /tmp/ve 2>&1
check ve_filter_refused has /tmp/ve 'Invalid argument'
vectl stop 101
# The host's discipline is as it was.
tc class show dev lo > /tmp/c
check classes_kept has /tmp/c '^class tctest 1:2 root'

check filter_del tcq filter del dev lo parent 1: protocol ip pref 49151 cgroup
tc filter show dev lo > /tmp/f
check filter_gone hasnt /tmp/f 'pref 49151'
check root_del tcq qdisc del dev lo root
check tctest_rmmod rmmod tctest

echo "tc_classes: done"
reboot -f
