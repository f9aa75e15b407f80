#!/bin/sh
# IPv6 routes, policy rules, address labels and the route settings through Debian's ip on lo
# and a dummy device: metric order, duplicates, numbered tables, refusing routes, unreachable
# gateways, the /proc/net/ipv6_route lines; the default rules, a rule without priority, the
# refusing actions; the label defaults and the label requests that must fail; net.ipv6.route
# with its write-only flush. Each check prints "check NAME: ok" or "check NAME: FAIL".
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
# Debian's ip, not BusyBox's.
ip() { /usr/local/sbin/ip "$@"; }
fails_with() { out=$("$@" 2>&1) && { echo "succeeded: $*"; return 1; }; echo "$out" | grep -q "$ERR" || { echo "$out"; return 1; }; }

echo "ipv6_policy: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
ip link set lo up
check dummy_insmod insmod $M/dummy.ko
check dummy_up ip link set dummy0 up

# Routes: metric 256 lists before 1024; the same route again is EEXIST; a table beyond 255.
check route_slow ip -6 route add 2001:db8:1::/64 dev dummy0 metric 1024
check route_fast ip -6 route add 2001:db8:1::/64 dev dummy0 metric 256
ip -6 route show 2001:db8:1::/64 > /tmp/r.out 2>&1
check route_metric_order same "256 1024" "$(sed -n 's/.* metric \([0-9]*\).*/\1/p' /tmp/r.out | tr '\n' ' ' | sed 's/ $//')"
ERR='File exists'
check route_exclusive fails_with ip -6 route add 2001:db8:1::/64 dev dummy0 metric 256
check route_table_1000 ip -6 route add 2001:db8:2::/64 dev dummy0 table 1000
ip -6 route show table 1000 > /tmp/t.out 2>&1
check route_table_1000_shown has /tmp/t.out '^2001:db8:2::/64 dev dummy0'
check route_unreachable ip -6 route add unreachable 2001:db8:5::/48
ip -6 route show > /tmp/u.out 2>&1
check route_unreachable_shown has /tmp/u.out '^unreachable 2001:db8:5::/48'
ERR='No route to host'
check route_gateway_unreachable fails_with ip -6 route add 2001:db8:7::/48 via 2001:db8:99::1
# /proc/net/ipv6_route: destination, its length, source, length, next hop (zeros without
# one), metric, references, use, flags and the device.
check ipv6_route_line has /proc/net/ipv6_route '^20010db8000100000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 [0-9a-f]{8} [0-9a-f]{8} 00000001 +dummy0$'
# Each table's root holds the null route: all-ones metric, reject and no next hop, on lo.
check ipv6_route_null has /proc/net/ipv6_route '^0{32} 00 0{32} 00 0{32} ffffffff [0-9a-f]{8} [0-9a-f]{8} 00200200 +lo$'
ip -6 route get 2001:db8:1::5 > /tmp/g.out 2>&1
check route_get has /tmp/g.out '^2001:db8:1::5 .*dev dummy0'
# The default rules find an address's local route in table 255 before the main table's prefix.
check addr_add ip -6 addr add 2001:db8:1::1/64 dev dummy0 nodad
ip -6 route get 2001:db8:1::1 > /tmp/l.out 2>&1
check route_get_local has /tmp/l.out '^local 2001:db8:1::1 .*table local'

ip -6 rule show > /tmp/rules.out 2>&1
check rules_local has /tmp/rules.out '^0:[[:space:]]+from all lookup local'
check rules_main has /tmp/rules.out '^32766:[[:space:]]+from all lookup main'
check rules_two same 2 "$(wc -l < /tmp/rules.out)"

check rule_add ip -6 rule add from 2001:db8::/32 table 100
ip -6 rule show > /tmp/rules2.out 2>&1
check rule_pref_16383 has /tmp/rules2.out '^16383:[[:space:]]+from 2001:db8::/32 lookup 100'
check rule_del ip -6 rule del from 2001:db8::/32 table 100
for action in prohibit blackhole unreachable; do
	check "rule_$action" ip -6 rule add to 2001:db8:66::/48 "$action" pref 100
	ip -6 rule show > /tmp/rules3.out 2>&1
	check "rule_${action}_listed" has /tmp/rules3.out "^100:[[:space:]]+from all to 2001:db8:66::/48 $action"
	check "rule_${action}_del" ip -6 rule del pref 100
done
ERR='Operation not permitted'
check rule_local_stays fails_with ip -6 rule del pref 0

ip addrlabel list > /tmp/labels.out 2>&1
check label_teredo has /tmp/labels.out '^prefix 2001::/32 label 6'
check label_orchid has /tmp/labels.out '^prefix 2001:10::/28 label 7'
check label_6to4 has /tmp/labels.out '^prefix 2002::/16 label 2'
check label_ula has /tmp/labels.out '^prefix fc00::/7 label 5'
check label_default has /tmp/labels.out '^prefix ::/0 label 1'
check label_loopback has /tmp/labels.out '^prefix ::1/128 label 0'
check label_add ip addrlabel add prefix 2001:db8::/32 label 10
ERR='File exists'
check label_twice fails_with ip addrlabel add prefix 2001:db8::/32 label 10
ERR='Invalid argument'
check label_mapped_100 fails_with ip addrlabel add prefix ::ffff:0:0/100 label 3
check label_del ip addrlabel del prefix 2001:db8::/32 label 10
ERR='No such process'
check label_del_missing fails_with ip addrlabel del prefix 2001:db8::/32 label 10

check route_settings_gc_elasticity same 9 "$(cat /proc/sys/net/ipv6/route/gc_elasticity)"
check route_settings_mtu_expires same 600 "$(cat /proc/sys/net/ipv6/route/mtu_expires)"
check route_settings_min_ms same 500 "$(cat /proc/sys/net/ipv6/route/gc_min_interval_ms)"
check flush_unreadable sh -c '! cat /proc/sys/net/ipv6/route/flush 2> /dev/null'
check flush_write sh -c 'echo 0 > /proc/sys/net/ipv6/route/flush'
check ipv6_route_file test -r /proc/net/ipv6_route
# A single lookup with no route answers with the unreachable null route.
ip -6 route get 2001:db8:99::1 > /tmp/get.out 2>&1
check route_get_unreachable has /tmp/get.out 'unreachable 2001:db8:99::1'

echo "ipv6_policy: done"
reboot -f
