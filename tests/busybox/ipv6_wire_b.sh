#!/bin/sh
# Guest B of two on one virtual wire (see ipv6_wire_a.sh): B (2001:db8:1::2) routes
# 2001:db8:9::/64 through A (2001:db8:1::1). Neighbours: ndisc6 resolves A, whose entry goes
# from REACHABLE to STALE; ff02::1 is answered by both guests; A's address taken by B fails
# detection. Through A: hop limit 1 draws time exceeded, 1400 bytes packet too big (the route
# then shows mtu 1280 with its expiry, as tracepath does); 3000-byte pings go in fragments and
# come back whole; after bursts of 65000-byte pings that overrun the cards' rings A still
# answers. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
snmp() { sed -n "s/^$1 *//p" /proc/net/snmp6 | tr -d '\t '; }
positive() { [ "${1:-0}" -gt 0 ] || { echo "expected a positive count, got '$1'"; return 1; }; }
# settles SECONDS CMD...: retries CMD every 0.1 s for up to SECONDS.
settles() {
	limit=$(($1 * 10))
	shift
	i=0
	while ! "$@" >/dev/null 2>&1; do
		i=$((i + 1))
		[ $i -lt $limit ] || { "$@"; return 1; }
		sleep 0.1
	done
}
# Debian's ip for what BusyBox's does not print.
dip=/usr/local/sbin/ip
neigh_state() { $dip -6 neigh show 2001:db8:1::1 | grep -Eq " $1 ?\$"; }

echo "wire_b: start"
check wire_up wire_up 2001:db8:1::2
check a_ready wire_sync wait 7000 300 a-ready
check route_via_a ip -6 route add 2001:db8:9::/64 via 2001:db8:1::1

# Neighbours between the guests.
ndisc6 -1 2001:db8:1::1 eth0 > /tmp/ndisc6 2>&1
check ndisc6_resolves has /tmp/ndisc6 '^Target link-layer address: 52:54:00:12:34:56$'
check base_reachable sysctl -w net.ipv6.neigh.eth0.base_reachable_time=1
ping -6 -c 1 2001:db8:1::1 > /dev/null
$dip -6 neigh show 2001:db8:1::1 > /tmp/neigh
check reachable has /tmp/neigh 'lladdr 52:54:00:12:34:56 (router )?REACHABLE ?$'
check stale settles 120 neigh_state STALE
ping -6 -c 2 -I eth0 ff02::1 > /tmp/allnodes 2>&1
check allnodes_a has /tmp/allnodes 'from fe80::5054:ff:fe12:3456'

# Through A: hop limits, path MTU, fragments.
# Debian's ping: BusyBox's sets no hop limit for IPv6.
iping -6 -c 1 -W 3 -t 1 2001:db8:9::2 > /tmp/hop1 2>&1
check time_exceeded has /tmp/hop1 'From 2001:db8:1::1 icmp_seq=1 Time exceeded: Hop limit'
check time_exceeded_counted has /proc/net/snmp6 '^Icmp6InTimeExcds[[:space:]]+1$'
iping -6 -c 1 -W 3 -t 2 2001:db8:9::2 > /tmp/hop2 2>&1
check hop2_passes hasnt /tmp/hop2 'Time exceeded'
ping -6 -c 1 -W 3 -s 1400 2001:db8:9::2 > /tmp/big 2>&1
check too_big positive "$(snmp Icmp6InPktTooBigs)"
$dip -6 route get 2001:db8:9::2 > /tmp/route_get 2>&1
check route_get_expires has /tmp/route_get 'via 2001:db8:1::1 dev eth0 .*expires [0-9]+sec'
check route_get_mtu has /tmp/route_get 'mtu 1280'
tracepath -6 -n 2001:db8:9::2 > /tmp/tracepath 2>&1
check tracepath_pmtu has /tmp/tracepath 'pmtu 1280'
check big_ping sh -c 'ping -6 -c 2 -s 3000 2001:db8:1::1 > /tmp/frag 2>&1'
check big_ping_answered has /tmp/frag '2 packets transmitted, 2 packets received'
check fragmented positive "$(snmp Ip6FragCreates)"
check reassembled positive "$(snmp Ip6ReasmOKs)"
# Bursts of 45 full frames each overrun the receiving card's ring, whose frames may be lost;
# afterwards both cards receive again: A still answers.
iping -6 -c 20 -i 0.2 -W 1 -s 65000 2001:db8:1::1 > /tmp/burst 2>&1
check burst_answered sh -c 'ping -6 -c 3 -W 2 2001:db8:1::1 > /tmp/after_burst 2>&1'

# A's address taken here: detection fails, the address stays tentative and dadfailed.
ip -6 addr add 2001:db8:1::1/64 dev eth0
check dad_message settles 30 sh -c "dmesg | grep -q 'eth0: IPv6 duplicate address 2001:db8:1::1 detected!'"
$dip -6 addr > /tmp/addr
check dadfailed has /tmp/addr 'inet6 2001:db8:1::1/64 scope global (tentative dadfailed|dadfailed tentative)'
ip -6 addr del 2001:db8:1::1/64 dev eth0

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "wire_b: done"
reboot -f
