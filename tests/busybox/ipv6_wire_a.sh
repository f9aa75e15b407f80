#!/bin/sh
# Guest A of two on one virtual wire, with the host's peer: A forwards between eth0
# (2001:db8:1::1) and dummy0 (2001:db8:9::1, MTU 1280, a static neighbour 2001:db8:9::2); B
# (2001:db8:1::2) routes 2001:db8:9::/64 through it. A tells B and the peer it is ready, waits
# for both to finish, then reads what it counted. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
snmp() { sed -n "s/^$1 *//p" /proc/net/snmp6 | tr -d '\t '; }
positive() { [ "${1:-0}" -gt 0 ] || { echo "expected a positive count, got '$1'"; return 1; }; }
dummy_tx() { cat /sys/class/net/dummy0/statistics/tx_packets; }

echo "wire_a: start"
check wire_up wire_up 2001:db8:1::1
insmod $M/dummy.ko
ip link set dummy0 up
check dummy_mtu ip link set dummy0 mtu 1280
check dummy_addr ip -6 addr add 2001:db8:9::1/64 dev dummy0
check dummy_neigh /usr/local/sbin/ip -6 neigh add 2001:db8:9::2 lladdr 02:00:00:00:00:09 dev dummy0 nud permanent
check forwarding sysctl -w net.ipv6.conf.all.forwarding=1
tx_before=$(dummy_tx)

# Meeting points: B and the peer learn that A forwards, A waits for their ends.
check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check others_done wire_sync wait 7000 600 b-done peer-done

# B's hop limit 2 left on dummy0 (its neighbour is static: nothing else goes there).
check dummy_sent positive $(( $(dummy_tx) - tx_before ))
check forwarded positive "$(snmp Ip6OutForwDatagrams)"
check time_exceeded_sent positive "$(snmp Icmp6OutTimeExcds)"
check too_big_sent positive "$(snmp Icmp6OutPktTooBigs)"
check reassembled positive "$(snmp Ip6ReasmOKs)"
check fragmented positive "$(snmp Ip6FragCreates)"
check redirect_sent positive "$(snmp Icmp6OutRedirects)"
check unreachable_sent positive "$(snmp Icmp6OutDestUnreachs)"
cat /proc/net/snmp6 > /tmp/snmp6
echo "wire_a: done"
reboot -f
