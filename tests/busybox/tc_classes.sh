#!/bin/sh
# Classes and filters through Debian's tc on lo: the test discipline tctest with classes 1:1
# and 1:2, control-group filters numbered from priority 49152 down when none is given, pings
# counted in the default class 1:1, a discipline grafted under its own class refused, a
# filter deleted by priority. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# Debian's tc (BusyBox has its own); its answer to a request, errors included, in /tmp/out.
tc() { /usr/local/sbin/tc "$@"; }
tcq() { tc "$@" > /tmp/out 2>&1 || { cat /tmp/out; return 1; }; }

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

tcq qdisc replace dev lo parent 1:2 handle 1: tctest
check graft_loop has /tmp/out 'Too many levels of symbolic links'

check filter_del tcq filter del dev lo parent 1: protocol ip pref 49151 cgroup
tc filter show dev lo > /tmp/f
check filter_gone hasnt /tmp/f 'pref 49151'
check root_del tcq qdisc del dev lo root
check tctest_rmmod rmmod tctest

echo "tc_classes: done"
reboot -f
