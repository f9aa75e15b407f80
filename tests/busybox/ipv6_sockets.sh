#!/bin/sh
# Raw and datagram IPv6 sockets through BusyBox's programs on lo: ping6 (a raw ICMPv6 socket
# with its type filter and the kernel's checksum) is answered by ::1, and traceroute6 (UDP out,
# ICMPv6 errors back on a raw socket) reaches it in one hop; /proc/net/igmp6 lists lo's
# all-nodes group (loaded, never reported) and mcfilter6 its header. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "ipv6_sockets: start"
mount -t proc proc /proc
ip link set lo up
check ping6_loopback sh -c 'ping6 -c 3 ::1 > /tmp/ping6 2>&1'
check ping6_replies has /tmp/ping6 '3 packets transmitted, 3 packets received'
check echo_replies_counted has /proc/net/snmp6 '^Icmp6OutEchoReplies +	3$'
check echo_type_counted has /proc/net/snmp6 '^Icmp6InType128 +	3$'
check reply_type_counted has /proc/net/snmp6 '^Icmp6OutType129 +	3$'
check traceroute6_loopback sh -c 'traceroute6 -n -q 1 -w 2 ::1 > /tmp/trace6 2>&1'
check traceroute6_one_hop has /tmp/trace6 '^ 1  ::1 '
check igmp6_all_nodes has /proc/net/igmp6 '^1    lo              ff020000000000000000000000000001     1 0000000C 0$'
check mcfilter6_header has /proc/net/mcfilter6 '^Idx Device +Multicast Address +Source Address    INC    EXC$'
check udp6_counted sh -c "grep -Eq '^Udp6NoPorts +	[1-9]' /proc/net/snmp6"
echo "ipv6_sockets: done"
reboot -f
