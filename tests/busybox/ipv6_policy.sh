#!/bin/sh
# IPv6 policy rules, address labels and the route settings through Debian's ip: the default
# rules, a rule without priority, the refusing actions, the label defaults and the label
# requests that must fail, and net.ipv6.route with its write-only flush. Each check prints
# "check NAME: ok" or "check NAME: FAIL".
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
# Debian's ip, not BusyBox's.
ip() { /usr/bin/ip "$@"; }
fails_with() { out=$("$@" 2>&1) && { echo "succeeded: $*"; return 1; }; echo "$out" | grep -q "$ERR" || { echo "$out"; return 1; }; }

echo "ipv6_policy: start"
mount -t proc proc /proc
ip link set lo up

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
