#!/bin/sh
# Guest A of two on one virtual wire, as an IPv6 multicast router between eth0 and dummy0.
# Debian's smcrouted first: its MIFs are made and it installs the entry for B's ff1e::3 that
# the kernel asks it about, with no outgoing MIF, for it takes no route: it asks IPv4
# multicast routing for VIFs by interface index (flag 0x8), which is refused (EINVAL), and
# then knows no interface to route from, IPv6 ones included. Its end takes its MIFs and entries.
# Then mr6_daemon routes B's ff1e::1 from eth0 to dummy0: B's three pings with hop limit 2
# leave on dummy0, as /proc/net/ip6_mr_vif and ip6_mr_cache count; B's ff1e::2, which the
# daemon leaves unanswered, waits unresolved and is gone after 10 s. Each check prints
# "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
B=2001:0db8:0001:0000:0000:0000:0000:0002
group() { echo ff1e:0000:0000:0000:0000:0000:0000:000$1; }

echo "mroute6_wire_a: start"
check wire_up wire_up 2001:db8:1::1
check dummy sh -c "insmod $M/dummy.ko && ip link set dummy0 multicast on && ip link set dummy0 up"
check dummy_addr ip -6 addr add 2001:db8:9::1/64 dev dummy0
check settled eventually sh -c "! ip -6 addr | grep -q tentative"

mkdir -p /run /etc
printf 'phyint eth0 enable\nphyint dummy0 enable\n' > /etc/smcroute.conf
smcrouted -n -N -l debug -f /etc/smcroute.conf > /tmp/smcrouted.out 2>&1 &
smcrouted=$!
check smcroute_ready eventually grep -q 'Ready, waiting' /tmp/smcrouted.out
check smcroute_vif_refused has /tmp/smcrouted.out 'Failed creating VIF for eth0: Invalid argument'
check smcroute_mif_eth0 has /proc/net/ip6_mr_vif '^ 0 eth0 +0 +0 +0 +0 00000$'
check smcroute_mif_dummy0 has /proc/net/ip6_mr_vif '^ 1 dummy0 +0 +0 +0 +0 00000$'
smcroutectl add eth0 2001:db8:1::2 ff1e::3 dummy0 > /tmp/smcroutectl.out 2>&1
check smcroute_no_route has /tmp/smcroutectl.out 'inbound eth0 is not a known phyint'
check told_b_smcroute wire_sync tell 2001:db8:1::2 7000 300 a-smcroute
check b_sent_smcroute wire_sync wait 7000 300 b-smcroute
check smcroute_entry eventually grep -Eq "^$(group 3) $B 0 +1 +[0-9]+ +0 *\$" /proc/net/ip6_mr_cache
check smcroute_nothing_out has /proc/net/ip6_mr_vif '^ 1 dummy0 +0 +0 +0 +0 00000$'
kill $smcrouted
wait $smcrouted
check smcroute_mifs_gone eventually sh -c "! grep -q eth0 /proc/net/ip6_mr_vif"
check smcroute_entry_gone hasnt /proc/net/ip6_mr_cache "^$(group 3)"

check mr6_check mr6_daemon check eth0
mr6_daemon forward eth0 2001:db8:1::2 dummy0 > /tmp/daemon 2>&1 &
daemon=$!
check daemon_ready eventually grep -q ready /tmp/daemon
check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check b_sent wire_sync wait 7000 300 b-sent
cat /proc/net/ip6_mr_vif /proc/net/ip6_mr_cache
# In on eth0 counts what was forwarded: the waiting ff1e::2 is not.
check vif_eth0_in has /proc/net/ip6_mr_vif '^ 0 eth0 +312 +3 +0 +0 00000$'
check vif_dummy0_out has /proc/net/ip6_mr_vif '^ 1 dummy0 +0 +0 +312 +3 00000$'
check cache_entry has /proc/net/ip6_mr_cache "^$(group 1) $B 0 +3 +[0-9]+ +0  1:1 *\$"
check asked eventually grep -q '^upcall nocache mif 0 group ff1e::2$' /tmp/daemon
check unresolved has /proc/net/ip6_mr_cache "^$(group 2) $B -1 +0 +0 +0 *\$"
sleep 10
check unresolved_gone eventually sh -c "! grep -q ^$(group 2) /proc/net/ip6_mr_cache"
kill $daemon
wait $daemon 2>/dev/null
check mifs_gone eventually sh -c "! grep -q eth0 /proc/net/ip6_mr_vif"
check entry_gone hasnt /proc/net/ip6_mr_cache "^$(group 1)"
echo "mroute6_wire_a: done"
reboot -f
