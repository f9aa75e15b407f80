#!/bin/sh
# Guest A of two on one virtual wire, as an IPv4 multicast host and router: eth0 joins
# 224.0.0.1 (Debian's `ip maddr`), holds 239.2.2.2 for the host's peer's IGMP v3, v2 and v1
# queries to hear, answers B's Debian ssmping with ssmpingd, and mr_daemon forwards B's
# 239.1.1.1 from eth0 to dummy0 (/proc/net/ip_mr_vif and ip_mr_cache count it). The peer's
# mutated IGMP and 802.2 frames at the end leave no oops and counters that moved. Each check
# prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
dip=/usr/local/sbin/ip
# ip_field NAME: an Ip counter from /proc/net/snmp.
at_least() { [ "${1:-0}" -ge "$2" ] || { echo "expected at least $2, got '$1'"; return 1; }; }
ip_field() { grep '^Ip:' /proc/net/snmp | awk -v f="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == f) c = i } NR == 2 { print $c }'; }
rx_packets() { sed -n 's/^ *eth0: *[0-9]* *\([0-9]*\) .*/\1/p' /proc/net/dev; }

echo "igmp_wire_a: start"
check wire_up wire_up 2001:db8:1::1
check addr4 sh -c 'ip addr add 10.1.0.1/24 dev eth0 && ip route add 224.0.0.0/4 dev eth0'
$dip maddr show dev eth0 > /tmp/maddr 2>&1
check ip_maddr has /tmp/maddr 'inet +224\.0\.0\.1$'
check dummy sh -c "insmod $M/dummy.ko && ip link set dummy0 up && ip addr add 10.9.0.1/24 dev dummy0"
mc_join hold 10.1.0.1 239.2.2.2 > /tmp/hold &
holder=$!
check held eventually grep -q joined /tmp/hold
mr_daemon forward 10.1.0.1 10.1.0.2 10.9.0.1 > /tmp/daemon 2>&1 &
daemon=$!
check daemon_ready eventually grep -q ready /tmp/daemon
ssmpingd > /tmp/ssmpingd.out 2>&1 &
ssmpingd_pid=$!
rx_before=$(rx_packets)
received_before=$(ip_field InReceives)

check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check others_done wire_sync wait 7000 900 b-done peer-done

cat /proc/net/igmp /proc/net/ip_mr_vif /proc/net/ip_mr_cache
# B's three datagrams in on eth0 (vif 0) and out on dummy0 (vif 1); addresses are the stored
# network-order words printed as host integers.
check vif_eth0_in has /proc/net/ip_mr_vif '^ 0 eth0 +[0-9]+ +3 +0 +0 00000 0100010A 00000000$'
check vif_dummy0_out has /proc/net/ip_mr_vif '^ 1 dummy0 +0 +0 +[0-9]+ +3 00000 0100090A 00000000$'
check cache_entry has /proc/net/ip_mr_cache '^010101EF 0200010A 0 +3 +[0-9]+ +0  1:1  $'
check forwarded at_least "$(ip_field ForwDatagrams)" 3
# The peer's mutated frames all arrived (at least 600 more) and some had broken IP headers.
check frames_counted at_least "$(rx_packets)" $((rx_before + 600))
check ip_received at_least "$(ip_field InReceives)" $((received_before + 300))
check header_errors at_least "$(ip_field InHdrErrors)" 1
cat /tmp/ssmpingd.out
kill $daemon $holder $ssmpingd_pid
echo "igmp_wire_a: done"
reboot -f
