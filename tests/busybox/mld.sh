#!/bin/sh
# IPv6 multicast membership on the network board: eth0 joins the all-nodes and its
# solicited-node groups when it comes up (/proc/net/igmp6 shows them), a source-specific join
# shows group and source in /proc/net/igmp6, mcfilter6 and Debian's `ip -6 maddr`, counts in
# sockstat6 and goes with its socket, and mc6_join checks the options' refusals, delivery
# through a source filter, the MLDv2 reports on the wire and anycast joins. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
LL=fe80::5054:ff:fe12:3456
# Detection of the link-local address takes a second or two.
valid() { ip -6 addr show dev eth0 > /tmp/addr6 && grep -q "inet6 $LL/64" /tmp/addr6 && ! grep -q "tentative" /tmp/addr6; }

echo "mld: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

ip link set lo up
check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check link_up ip link set eth0 up
check linklocal eventually valid

# All-nodes: loaded and never reported; the solicited-node group of the link-local address
# (and of the advertised address with the same interface identifier).
check igmp6_all_nodes has /proc/net/igmp6 '^[0-9]+ +eth0 +ff020000000000000000000000000001     1 0000000C 0$'
check igmp6_solicited has /proc/net/igmp6 '^[0-9]+ +eth0 +ff0200000000000000000001ff123456 +[12] '
check mcfilter6_header has /proc/net/mcfilter6 '^Idx Device +Multicast Address +Source Address    INC    EXC$'
check mcfilter6_no_sources sh -c "[ \$(wc -l < /proc/net/mcfilter6) -eq 1 ]"
check sockstat6_lines has /proc/net/sockstat6 '^FRAG6: inuse 0 memory 0$'

mc6_join hold eth0 ff3e::4321 fec0::2 > /tmp/hold &
holder=$!
check held eventually grep -q joined /tmp/hold
check igmp6_ssm has /proc/net/igmp6 '^[0-9]+ +eth0 +ff3e0000000000000000000000004321     1 '
check mcfilter6_ssm has /proc/net/mcfilter6 '^ +[0-9]+   eth0 ff3e0000000000000000000000004321 fec00000000000000000000000000002      1      0$'
check sockstat6_udp has /proc/net/sockstat6 '^UDP6: inuse 1$'
/usr/local/sbin/ip -6 maddr show dev eth0 > /tmp/maddr 2>&1
check ip_maddr_ssm has /tmp/maddr 'inet6 ff3e::4321'
kill $holder
wait $holder 2>/dev/null
check ssm_left eventually sh -c "! grep -q ff3e0000000000000000000000004321 /proc/net/igmp6"
check mcfilter6_empty sh -c "[ \$(wc -l < /proc/net/mcfilter6) -eq 1 ]"
check sockstat6_none has /proc/net/sockstat6 '^UDP6: inuse 0$'

check mc6_join mc6_join check eth0 $LL
# Its groups went with its sockets.
check groups_left hasnt /proc/net/igmp6 'ff(12|3e)0000000000000000000000000'
check anycast_left hasnt /proc/net/anycast6 'abcd'

echo "mld: done"
reboot -f
