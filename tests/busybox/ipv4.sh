#!/bin/sh
# IPv4 configuration: our routing-netlink program brings lo up and checks addresses, routes and
# rules; then BusyBox's ip adds its own and lists them, and /proc/net/route shows the main table.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
hasnt() { ! grep -Eq -- "$2" "$1" || { echo "a line matching '$2' in $1:"; cat "$1"; return 1; }; }

echo "ipv4: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
/bin/ipv4_netlink
check ipv4_netlink [ $? = 0 ]

ip addr > /tmp/addr.out
check ip_addr_lo has /tmp/addr.out '^ +inet 127\.0\.0\.1/8 scope host lo$'
check ip_addr_add ip addr add 10.2.0.1/24 dev lo
check ip_addr_add_twice sh -c '! ip addr add 10.2.0.1/24 dev lo 2> /dev/null'
ip addr > /tmp/addr.out
check ip_addr_new has /tmp/addr.out '^ +inet 10\.2\.0\.1/24 scope global lo$'

check ip_route_add ip route add 10.20.0.0/16 dev lo
check ip_route_gw ip route add 10.30.0.0/16 via 10.2.0.7 dev lo metric 5
check ip_route_host_bits sh -c '! ip route add 10.0.0.1/8 dev lo 2> /dev/null'
ip route > /tmp/route.out
check ip_route_list has /tmp/route.out '^10\.20\.0\.0/16 dev lo( |$)'
check ip_route_list_gw has /tmp/route.out '^10\.30\.0\.0/16 via 10\.2\.0\.7 dev lo( |$)'
ip route show table local > /tmp/local.out
check ip_route_local has /tmp/local.out '^local 127\.0\.0\.1 dev lo( |$)'

check ip_rule_add ip rule add from 10.2.0.0/24 table 7 pref 500
ip rule > /tmp/rule.out
check ip_rule_local has /tmp/rule.out '^0:[[:space:]]+from all lookup local'
check ip_rule_new has /tmp/rule.out '^500:[[:space:]]+from 10\.2\.0\.0/24 lookup 7'
check ip_rule_main has /tmp/rule.out '^32766:[[:space:]]+from all lookup main'
check ip_rule_default has /tmp/rule.out '^32767:[[:space:]]+from all lookup default'
check ip_rule_del ip rule del pref 500
ip rule > /tmp/rule.out
check ip_rule_gone hasnt /tmp/rule.out '^500:'

cat /proc/net/route > /tmp/proc_route.out
check proc_route_header has /tmp/proc_route.out '^Iface	Destination	Gateway 	Flags	RefCnt	Use	Metric	Mask		MTU	Window	IRTT +$'
check proc_route_net has /tmp/proc_route.out '^lo	0000140A	00000000	0001	0	0	0	0000FFFF	0	0	0 +$'
check proc_route_gw has /tmp/proc_route.out '^lo	00001E0A	0700020A	0003	0	0	5	0000FFFF	0	0	0 +$'
check proc_route_width sh -c "awk '{ if (length(\$0) != 127) exit 1 }' /tmp/proc_route.out"
check proc_route_no_local hasnt /tmp/proc_route.out '^lo	0100007F'
check ip_route_del ip route del 10.20.0.0/16 dev lo
cat /proc/net/route > /tmp/proc_route.out
check proc_route_gone hasnt /tmp/proc_route.out '^lo	0000140A'
# The per-device settings: loopback's own marks, forwarding everywhere at once, "default" for
# devices that never set the entry, and promotion of a secondary through its setting.
conf=/proc/sys/net/ipv4/conf
check conf_lo_nopolicy same "1 1" "$(echo $(cat $conf/lo/disable_policy $conf/lo/disable_xfrm))"
check conf_dirs same "all default lo" "$(echo $(ls $conf))"
check conf_mc_forwarding_ro sh -c "! echo 1 > $conf/all/mc_forwarding 2> /dev/null"
echo 1 > /proc/sys/net/ipv4/ip_forward
check conf_forward_all same "1 1 1 0" "$(echo $(cat $conf/all/forwarding $conf/default/forwarding $conf/lo/forwarding $conf/all/accept_redirects))"
echo 0 > /proc/sys/net/ipv4/ip_forward
check conf_forward_off same "0 0 1" "$(echo $(cat $conf/lo/forwarding $conf/default/forwarding $conf/all/accept_redirects))"
echo 2 > $conf/default/rp_filter
check conf_default_kept same "2 0" "$(echo $(cat $conf/default/rp_filter $conf/lo/rp_filter))"
check conf_promote sysctl -w net.ipv4.conf.lo.promote_secondaries=1
ip addr add 10.3.0.1/16 dev lo
ip addr add 10.3.0.2/16 dev lo
ip addr > /tmp/addr.out
check ip_addr_secondary has /tmp/addr.out '^ +inet 10\.3\.0\.2/16 scope global secondary lo$'
ip addr del 10.3.0.1/16 dev lo
ip addr > /tmp/addr.out
check ip_addr_promoted has /tmp/addr.out '^ +inet 10\.3\.0\.2/16 scope global lo$'
# A secondary address goes without the broadcast routes its subnet's primary still needs.
ip addr add 10.4.0.1/24 brd + dev lo
ip addr add 10.4.0.2/24 brd + dev lo
ip addr del 10.4.0.2/24 dev lo
ip route show table local > /tmp/local.out
check secondary_gone_prefix_brd has /tmp/local.out '^broadcast 10\.4\.0\.0 dev lo( |$)'
check secondary_gone_subnet_brd has /tmp/local.out '^broadcast 10\.4\.0\.255 dev lo( |$)'
check secondary_gone_local hasnt /tmp/local.out '^local 10\.4\.0\.2 '
# Traffic control's clock: microseconds and 64 ns ticks, then the timer resolution.
check psched has /proc/net/psched '^000003e8 00000040 000f4240 [0-9a-f]{8}$'
# IPsec's tunables: the namespace's four under net.core, the IPv4 bundle threshold (half the
# route cache's limit) in the host's net.ipv4.
core=/proc/sys/net/core
check xfrm_tunables same "10 2 1 30" "$(echo $(cat $core/xfrm_aevent_etime $core/xfrm_aevent_rseqth $core/xfrm_larval_drop $core/xfrm_acq_expires))"
check xfrm4_gc_thresh grep -Eq '^[1-9][0-9]*$' /proc/sys/net/ipv4/xfrm4_gc_thresh
# A main table larger than one read buffer still lists whole, one read after another.
check host_routes sh -c '/bin/ipv4_netlink routes 40000 > /dev/null'
check proc_route_large sh -c '[ $(wc -l < /proc/net/route) -gt 40000 ]'
echo "ipv4: done"
reboot -f
