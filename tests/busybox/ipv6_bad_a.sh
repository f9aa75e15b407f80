#!/bin/sh
# Guest A alone on the virtual wire with the host's peer, which sends it malformed IPv6 (see
# tests/boot/peers/ipv6_bad.py); A gives up reassembly after 5 s, then reads its counters. The
# boot fails on any oops. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
positive() { has /proc/net/snmp6 "^$1[[:space:]]+[1-9]"; }

echo "ipv6_bad: start"
check wire_up wire_up 2001:db8:1::1
check frag_time sysctl -w net.ipv6.ip6frag_time=5
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check peer_done wire_sync wait 7000 600 peer-done

check param_problems_sent positive Icmp6OutParmProblems
check header_errors positive Ip6InHdrErrors
check unknown_protocol positive Ip6InUnknownProtos
check reassembly_failed positive Ip6ReasmFails
check reassembly_timeout positive Icmp6OutTimeExcds
# The last pieces time out after ip6frag_time: up to 20 s.
frag_free() { grep -q '^FRAG6: inuse 0 memory 0$' /proc/net/sockstat6; }
i=0
while ! frag_free && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
check reassembly_memory has /proc/net/sockstat6 '^FRAG6: inuse 0 memory 0$'
echo "ipv6_bad: done"
reboot -f
