#!/bin/sh
# Guest B of two on one virtual wire (see ipv6_hosts_a.sh): Debian's iperf3 runs TCP and UDP
# to A, and Debian's ssmping asks A's ssmpingd, whose answers come through a source-specific
# join (its MLDv2 reports are read by the host's peer). Each check prints "check NAME: ok" or
# FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "ipv6_hosts_b: start"
check wire_up wire_up 2001:db8:1::2
check a_ready wire_sync wait 7000 300 a-ready

iperf3 -6 -c 2001:db8:1::1 -t 2 > /tmp/iperf_tcp 2>&1
check iperf_tcp has /tmp/iperf_tcp 'receiver$'
iperf3 -6 -u -b 1M -c 2001:db8:1::1 -p 5202 -t 2 > /tmp/iperf_udp 2>&1
check iperf_udp has /tmp/iperf_udp 'receiver$'
ssmping -6 -c 3 2001:db8:1::1 > /tmp/ssmping 2>&1
check ssmping_unicast has /tmp/ssmping 'unicast from 2001:db8:1::1'
check ssmping_multicast has /tmp/ssmping 'multicast from 2001:db8:1::1'
check ssmping_joined has /tmp/ssmping "joined \\(S,G\\) = \\(2001:db8:1::1,ff3e::4321:1234\\)"

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "ipv6_hosts_b: done"
reboot -f
