#!/bin/sh
# The traffic-control benchmark: 64-byte UDP datagrams over lo through the test discipline
# tctest with a control-group filter, against lo's default noqueue, in TSC cycles per datagram
# (the guest's `bench udp`), and the ratio of the two rates.
export PATH=/bin:/sbin
cd /

tc() { /usr/local/sbin/tc "$@"; }
cycles() { sed -n 's/^bench: 64-byte datagrams over UDP on lo: \([0-9]*\) cycles$/\1/p' "$1"; }

echo "tc bench: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

ip link set lo up
/bin/bench udp > /tmp/plain
insmod $M/tctest.ko && tc qdisc add dev lo root handle 1: tctest &&
	tc filter add dev lo parent 1: protocol ip handle 1: cgroup || echo "tc bench: FAIL no tctest root"
/bin/bench udp > /tmp/tc
plain=$(cycles /tmp/plain)
with=$(cycles /tmp/tc)
if [ -n "$plain" ] && [ -n "$with" ]; then
	echo "tc bench: 64-byte UDP datagrams on lo: noqueue $plain cycles, tctest with a cgroup filter $with cycles, rate ratio $(awk "BEGIN { printf \"%.2f\", $plain / $with }")"
else
	echo "tc bench: FAIL no figures"
	cat /tmp/plain /tmp/tc
fi
tc qdisc del dev lo root
echo "tc bench: done"
reboot -f
