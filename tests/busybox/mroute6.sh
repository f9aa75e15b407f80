#!/bin/sh
# IPv6 multicast routing: mr6_daemon checks what the kernel refuses, then holds the daemon
# socket with MIFs on eth0 and two dummy interfaces while this host sends to ff1e::1 with hop
# limit 2 out of eth0: the daemon learns the source from the kernel's question, and the copies
# go to dummy0 only, as /proc/net/ip6_mr_vif and ip6_mr_cache count; ff1e::2 waits unresolved
# and is gone after 10 s; the daemon's end takes its MIFs and entries. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

G1=ff1e:0000:0000:0000:0000:0000:0000:0001
G2=ff1e:0000:0000:0000:0000:0000:0000:0002
echo "mroute6: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check link_up ip link set eth0 up
check dummies insmod $M/dummy.ko numdummies=2
for n in 0 1; do
	check dummy${n}_up ip link set dummy$n up
done
# A source address on eth0 once detection is over.
check eth0_address eventually sh -c "ip -6 addr show dev eth0 | grep -q 'inet6 fe80::.*scope link' && ! ip -6 addr show dev eth0 | grep -q tentative"

check mr6_check mr6_daemon check eth0
check mc_forwarding_off grep -qx 0 /proc/sys/net/ipv6/conf/all/mc_forwarding

mr6_daemon hold eth0 dummy0 dummy1 > /tmp/hold &
daemon=$!
check held eventually grep -q ready /tmp/hold
cat /tmp/hold
check upcall_first has /tmp/hold '^upcall nocache mif 0 group ff1e::1$'
check upcall_second has /tmp/hold '^upcall nocache mif 0 group ff1e::2$'
check counts has /tmp/hold '^counts out1 3 out2 0 entry 3$'
check mc_forwarding_on grep -qx 1 /proc/sys/net/ipv6/conf/all/mc_forwarding
cat /proc/net/ip6_mr_vif /proc/net/ip6_mr_cache
check vif_header has /proc/net/ip6_mr_vif '^Interface      BytesIn  PktsIn  BytesOut PktsOut Flags$'
check vif_eth0 has /proc/net/ip6_mr_vif '^ 0 eth0 +[0-9]+ +3 +0 +0 00000$'
check vif_dummy0 has /proc/net/ip6_mr_vif '^ 1 dummy0 +0 +0 +[1-9][0-9]* +3 00000$'
check vif_dummy1 has /proc/net/ip6_mr_vif '^ 2 dummy1 +0 +0 +0 +0 00000$'
check cache_header has /proc/net/ip6_mr_cache '^Group +Origin +Iif +Pkts +Bytes +Wrong +Oifs$'
check cache_entry has /proc/net/ip6_mr_cache "^$G1 [0-9a-f:]{39} 0 +3 +[0-9]+ +0  1:1 *\$"
check cache_unresolved has /proc/net/ip6_mr_cache "^$G2 [0-9a-f:]{39} -1 +0 +0 +0 *\$"
# Unresolved entries go after 10 s.
sleep 10
check unresolved_gone eventually sh -c "! grep -q ^$G2 /proc/net/ip6_mr_cache"

kill $daemon
wait $daemon 2>/dev/null
check daemon_mifs_gone eventually sh -c "! grep -q eth0 /proc/net/ip6_mr_vif"
check entry_gone hasnt /proc/net/ip6_mr_cache "^$G1"
check mc_forwarding_gone grep -qx 0 /proc/sys/net/ipv6/conf/all/mc_forwarding

echo "mroute6: done"
reboot -f
