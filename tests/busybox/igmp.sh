#!/bin/sh
# IPv4 multicast membership on the network board: eth0 joins 224.0.0.1 when it comes up
# (Debian's `ip maddr` and /proc/net/igmp show it), a source-specific join shows group and
# source in /proc/net/igmp and /proc/net/mcfilter and goes with its socket, and mc_join checks
# the limits of a socket's groups and sources and delivery through a source filter. Each
# check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "igmp: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check addr_add ip addr add 10.0.2.15/24 dev eth0
check link_up ip link set eth0 up
check route_add ip route add default via 10.0.2.2

# 224.0.0.1 as the stored network-order word printed as a host integer.
check igmp_all_hosts has /proc/net/igmp '^[0-9]+	eth0 *: +1 +V3$'
check igmp_all_hosts_group has /proc/net/igmp '^				010000E0 +1 0:00000000		0$'
/usr/local/sbin/ip maddr show dev eth0 > /tmp/maddr 2>&1
check ip_maddr has /tmp/maddr 'inet +224\.0\.0\.1$'
check ip_maddr_link has /tmp/maddr 'link  01:00:5e:00:00:01'

mc_join hold 10.0.2.15 232.1.2.3 10.0.2.2 > /tmp/hold &
holder=$!
check held eventually grep -q joined /tmp/hold
check igmp_ssm has /proc/net/igmp '^				030201E8 +1 '
check mcfilter_header has /proc/net/mcfilter '^Idx Device +MCA +SRC +INC +EXC$'
check mcfilter_ssm has /proc/net/mcfilter '^ *[0-9]+ +eth0 0xe8010203 0x0a000202 +1 +0$'
/usr/local/sbin/ip maddr show dev eth0 > /tmp/maddr 2>&1
check ip_maddr_ssm has /tmp/maddr 'inet  232\.1\.2\.3'
kill $holder
wait $holder 2>/dev/null
check ssm_left eventually sh -c "! grep -q 030201E8 /proc/net/igmp"
check mcfilter_empty sh -c "[ \$(wc -l < /proc/net/mcfilter) -eq 1 ]"

check mc_join mc_join check 10.0.2.15
# Its groups (239/8 and 232/8: words ending in EF and E8) went with its sockets.
check groups_left hasnt /proc/net/igmp '(EF|E8) '

echo "igmp: done"
reboot -f
