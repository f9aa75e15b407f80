#!/bin/sh
# ARP through BusyBox: entries set, read and deleted with arp on a dummy device, their lines in
# /proc/net/arp, proxy entries, each device's ARP parameters under net.ipv4.neigh, and routes
# through the dummy device.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
hasnt() { ! grep -Eq -- "$2" "$1" || { echo "a line matching '$2' in $1:"; cat "$1"; return 1; }; }

echo "ipv4: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
check dummy_insmod insmod $M/dummy.ko
ip link set lo up
check dummy_up sh -c 'ip link set dummy0 up && ip addr add 10.1.0.1/16 dev dummy0'

cat /proc/net/arp > /tmp/arp.out
check arp_header has /tmp/arp.out '^IP address       HW type     Flags       HW address            Mask     Device$'
# BusyBox's arp works through an IPv4 datagram socket: without one it cannot start.
if arp -n -a > /dev/null 2>&1; then
	check arp_set arp -i dummy0 -s 10.1.0.2 02:00:00:00:00:02
	cat /proc/net/arp > /tmp/arp.out
	check arp_proc_perm has /tmp/arp.out '^10\.1\.0\.2 +0x1 +0x6 +02:00:00:00:00:02 +\* +dummy0$'
	arp -n -a > /tmp/arp_a.out
	check arp_list has /tmp/arp_a.out '\(10\.1\.0\.2\) at 02:00:00:00:00:02 \[ether\] PERM on dummy0'
	check arp_set_temp arp -i dummy0 -s 10.1.0.3 02:00:00:00:00:03 temp
	cat /proc/net/arp > /tmp/arp.out
	check arp_proc_temp has /tmp/arp.out '^10\.1\.0\.3 +0x1 +0x2 +02:00:00:00:00:03 +\* +dummy0$'
	check arp_pub arp -i dummy0 -s 10.1.0.9 02:00:00:00:00:09 pub
	cat /proc/net/arp > /tmp/arp.out
	check arp_proc_proxy has /tmp/arp.out '^10\.1\.0\.9 +0x1 +0xc +00:00:00:00:00:00 +\* +dummy0$'
	check arp_del arp -i dummy0 -d 10.1.0.2
	cat /proc/net/arp > /tmp/arp.out
	check arp_proc_deleted hasnt /tmp/arp.out '^10\.1\.0\.2 +0x1 +0x6 '
	check arp_del_pub arp -i dummy0 -d 10.1.0.9 pub
	cat /proc/net/arp > /tmp/arp.out
	check arp_proc_proxy_gone hasnt /tmp/arp.out '^10\.1\.0\.9 '
	check arp_no_device sh -c '! arp -i nosuch -s 10.1.0.4 02:00:00:00:00:04 2> /dev/null'
else
	echo "arp tool: no IPv4 datagram sockets yet"
fi

neigh=/proc/sys/net/ipv4/neigh
check neigh_dirs same "default dummy0 lo" "$(echo $(ls $neigh))"
check neigh_defaults same "3 3 0 1024" "$(echo $(cat $neigh/dummy0/ucast_solicit $neigh/dummy0/mcast_solicit $neigh/dummy0/app_solicit $neigh/default/gc_thresh3))"
echo 5 > $neigh/dummy0/ucast_solicit
check neigh_own same "5 3" "$(echo $(cat $neigh/dummy0/ucast_solicit $neigh/lo/ucast_solicit))"
check neigh_stat has /proc/net/stat/arp_cache '^entries  allocs destroys'

# Routes through the dummy device with BusyBox's ifconfig, ip and route: the network and the
# default route in /proc/net/route (rows of 127 characters), ip route and route -n; its own
# address answers, a neighbour's does not while the device counts what it sent; all of it
# goes with the device.
check ifconfig_up ifconfig dummy0 10.1.0.1 netmask 255.255.0.0 up
check addr_second ip addr add 10.2.0.1/24 dev dummy0
check route_default route add default gw 10.1.0.254
cat /proc/net/route > /tmp/route.out
check route_net_row has /tmp/route.out '^dummy0	0000010A	00000000	0001	0	0	0	0000FFFF	0	0	0 +$'
check route_gw_row has /tmp/route.out '^dummy0	00000000	FE00010A	0003	0	0	0	00000000	0	0	0 +$'
check route_width sh -c "awk '{ if (length(\$0) != 127) exit 1 }' /tmp/route.out"
ip route > /tmp/ip_route.out
check ip_route_default has /tmp/ip_route.out '^default via 10\.1\.0\.254 dev dummy0'
route -n > /tmp/route_n.out
check route_n_default has /tmp/route_n.out '^0\.0\.0\.0 +10\.1\.0\.254 +0\.0\.0\.0 +UG '
check ping_own ping -c 1 10.1.0.1
tx=$(cat /sys/class/net/dummy0/statistics/tx_packets)
# An address no check above gave an ARP entry: the device takes no ARP, so the echo leaves at once.
check ping_neighbour_unanswered sh -c '! ping -c 2 -W 1 10.1.0.5 > /dev/null 2>&1'
check dummy_counts_sends [ "$(cat /sys/class/net/dummy0/statistics/tx_packets)" -gt "$tx" ]
check ifconfig_down ifconfig dummy0 down
cat /proc/net/route > /tmp/route.out
check routes_gone hasnt /tmp/route.out '^dummy0	'
check dummy_down ip link set dummy0 down
echo "ipv4: done"
reboot -f
