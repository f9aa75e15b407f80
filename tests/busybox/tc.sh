#!/bin/sh
# Queueing disciplines through Debian's tc on a dummy device: pfifo, bfifo and blackhole roots
# with the handles the kernel chooses, a rate estimator measuring pings, a size table shown
# with the details, and an unknown kind refused after the kernel asked for its module. Each
# check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# Debian's tc (BusyBox has its own); its answer to a request, errors included, in /tmp/out.
tc() { /usr/local/sbin/tc "$@"; }
tcq() { tc "$@" > /tmp/out 2>&1 || { cat /tmp/out; return 1; }; }

echo "tc: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check dummy_up sh -c "insmod $M/dummy.ko && ip link set dummy0 up && ip addr add 10.9.0.1/24 dev dummy0"

# Roots without a handle are numbered by the kernel, one more on each replacement.
check pfifo_root tcq qdisc add dev dummy0 root pfifo limit 10
tc qdisc show dev dummy0 > /tmp/q
check pfifo_shown has /tmp/q '^qdisc pfifo 8001: root refcnt [0-9]+ limit 10p'
check bfifo_root tcq qdisc replace dev dummy0 root bfifo limit 3000
tc qdisc show dev dummy0 > /tmp/q
check bfifo_shown has /tmp/q '^qdisc bfifo 8002: root refcnt [0-9]+ limit 3000b'
check blackhole_root tcq qdisc replace dev dummy0 root blackhole
tc qdisc show dev dummy0 > /tmp/q
check blackhole_shown has /tmp/q '^qdisc blackhole 8003: root'
# The blackhole drops what it is given.
ping -c 2 -W 1 10.9.0.2 > /dev/null 2>&1
tc -s qdisc show dev dummy0 > /tmp/q
check blackhole_drops has /tmp/q 'Sent 0 bytes 0 pkt \(dropped [1-9][0-9]*,'

# A rate estimator on the root measures the pings that pass.
check estimator_root tcq qdisc replace dev dummy0 root handle 1: estimator 1sec 8sec pfifo
ping -c 20 -i 0.1 -W 1 10.9.0.2 > /dev/null 2>&1
tc -s qdisc show dev dummy0 > /tmp/q
check estimator_rate has /tmp/q 'rate [1-9][0-9]*[KM]?bit [1-9][0-9]*pps'

# A size table: its overhead and link layer show with the details.
check stab_root tcq qdisc replace dev dummy0 root handle 2: stab overhead 24 linklayer ethernet pfifo
tc -s -d qdisc show dev dummy0 > /tmp/q
check stab_shown has /tmp/q 'overhead 24'

# An unknown kind: the kernel asks the loader for the module "sch_<kind>", which is not there.
printf '#!/bin/sh\necho "$*" >> /tmp/loader.args\nexit 1\n' > /tmp/loader
chmod 755 /tmp/loader
echo /tmp/loader > /proc/sys/kernel/modprobe
tcq qdisc replace dev dummy0 root nosuchkind
check unknown_kind has /tmp/out 'No such file or directory'
check unknown_kind_module has /tmp/loader.args '^-q -- sch_nosuchkind$'
echo /sbin/modprobe > /proc/sys/kernel/modprobe
check root_deleted tcq qdisc del dev dummy0 root
tc qdisc show dev dummy0 > /tmp/q
check default_back hasnt /tmp/q 'qdisc pfifo 2:'

echo "tc: done"
reboot -f
