#!/bin/sh
# Guest B of two on one virtual wire (see igmp_wire_a.sh): Debian's ssmping asks A's ssmpingd
# over IPv4, its source-specific join shown in /proc/net/igmp and /proc/net/mcfilter while it
# runs; then mr_daemon sends three datagrams to 239.1.1.1 with TTL 2 for A to forward. Each
# check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
# soon PATTERN FILE: FILE gets a line matching PATTERN within 30 s.
soon() {
	i=0
	while ! grep -q "$1" "$2"; do
		i=$((i + 1))
		[ $i -lt 300 ] || { cat "$2"; return 1; }
		sleep 0.1
	done
}

echo "igmp_wire_b: start"
check wire_up wire_up 2001:db8:1::2
check addr4 sh -c 'ip addr add 10.1.0.2/24 dev eth0 && ip route add 224.0.0.0/4 dev eth0'
check a_ready wire_sync wait 7000 300 a-ready

ssmping -4 -c 20 10.1.0.1 > /tmp/ssmping 2>&1 &
pinger=$!
check ssmping_multicast soon 'multicast from 10.1.0.1' /tmp/ssmping
# 232.43.211.234 from 10.1.0.1 as the stored network-order words printed as host integers.
check igmp_ssm has /proc/net/igmp '^				EAD32BE8 +1 '
check mcfilter_ssm has /proc/net/mcfilter '^ *[0-9]+ +eth0 0xe82bd3ea 0x0a010001 +1 +0$'
kill $pinger
wait $pinger 2>/dev/null
cat /tmp/ssmping
check ssmping_unicast has /tmp/ssmping 'unicast from 10.1.0.1'
check ssmping_joined has /tmp/ssmping 'joined \(S,G\) = \(10\.1\.0\.1,232\.43\.211\.234\)'
check ssm_left eventually sh -c "! grep -q EAD32BE8 /proc/net/igmp"

check sent mr_daemon send 10.1.0.2 239.1.1.1 3

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "igmp_wire_b: done"
reboot -f
