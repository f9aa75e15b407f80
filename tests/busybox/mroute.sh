#!/bin/sh
# IPv4 multicast routing: mr_daemon checks what the kernel refuses, then holds the daemon
# socket with vifs on eth0 and three dummy interfaces while this host sends to 239.1.1.1 with
# TTL 2 out of eth0: the copies go to dummy0 (threshold 1) only, as /proc/net/ip_mr_vif and
# ip_mr_cache count; 239.1.1.2 waits unresolved and is gone after 10 s; the daemon's end
# leaves the static vif and entry another socket added. Each check prints "check NAME: ok" or
# "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "mroute: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check addr_add ip addr add 10.0.2.15/24 dev eth0
check link_up ip link set eth0 up
check dummies insmod $M/dummy.ko numdummies=3
for n in 0 1 2; do
	check dummy${n}_up sh -c "ip link set dummy$n up && ip addr add 10.1.$n.1/24 dev dummy$n"
done

check mr_check mr_daemon check 10.0.2.15
check mc_forwarding_off grep -qx 0 /proc/sys/net/ipv4/conf/all/mc_forwarding

mr_daemon hold 10.0.2.15 10.1.0.1 10.1.1.1 10.1.2.1 > /tmp/hold &
daemon=$!
check held eventually grep -q ready /tmp/hold
cat /tmp/hold
check upcall has /tmp/hold '^upcall nocache vif 0 group 239\.1\.1\.2$'
check counts has /tmp/hold '^counts out1 3 out2 0 entry 3$'
check mc_forwarding_on grep -qx 1 /proc/sys/net/ipv4/conf/all/mc_forwarding
check eth0_mc_forwarding grep -qx 1 /proc/sys/net/ipv4/conf/eth0/mc_forwarding
cat /proc/net/ip_mr_vif /proc/net/ip_mr_cache
# Addresses are the stored network-order words printed as host integers.
check vif_header has /proc/net/ip_mr_vif '^Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote$'
check vif_eth0 has /proc/net/ip_mr_vif '^ 0 eth0 +[0-9]+ +3 +0 +0 00000 0F02000A 00000000$'
check vif_dummy0 has /proc/net/ip_mr_vif '^ 1 dummy0 +0 +0 +114 +3 00000 0100010A 00000000$'
check vif_dummy1 has /proc/net/ip_mr_vif '^ 2 dummy1 +0 +0 +0 +0 00000 '
check vif_static has /proc/net/ip_mr_vif '^ 3 dummy2 +0 +0 +0 +0 08000 '
check cache_header has /proc/net/ip_mr_cache '^Group    Origin   Iif     Pkts    Bytes    Wrong Oifs$'
check cache_entry has /proc/net/ip_mr_cache '^010101EF 0F02000A 0 +3 +114 +0  1:1    2:2  $'
check cache_unresolved has /proc/net/ip_mr_cache '^020101EF 0F02000A -1 +0 +0 +0$'
# Unresolved entries go after 10 s.
sleep 10
check unresolved_gone eventually sh -c "! grep -q ^020101EF /proc/net/ip_mr_cache"

kill $daemon
wait $daemon 2>/dev/null
check daemon_vifs_gone eventually sh -c "! grep -q eth0 /proc/net/ip_mr_vif"
check static_vif_kept has /proc/net/ip_mr_vif '^ 3 dummy2 '
check entry_gone hasnt /proc/net/ip_mr_cache '^010101EF'
check static_entry_kept has /proc/net/ip_mr_cache '^030101EF 0F02000A 0 '
check mc_forwarding_gone grep -qx 0 /proc/sys/net/ipv4/conf/all/mc_forwarding

echo "mroute: done"
reboot -f
