#!/bin/sh
# The IPv4 route cache as BusyBox sees it: a route asked for with `ip route get` is cached and
# listed in /proc/net/rt_cache, the statistics and class files, and the net.ipv4.route
# tunables with the write-only flush. Each check prints "check NAME: ok" or "check NAME: FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
lacks() { ! grep -Eq -- "$2" "$1" || { echo "a line matching '$2' in $1:"; cat "$1"; return 1; }; }
shows() { same "$1 = $2" "$(sysctl "$1")"; }

echo "ipv4_route: start"
mount -t proc proc /proc
ip link set lo up

# The header, padded to 127 characters like every row.
head -1 /proc/net/rt_cache > /tmp/head.out
check rt_cache_header has /tmp/head.out "^$(printf 'Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\tTOS\tHHRef\tHHUptod\tSpecDst') *\$"
check rt_cache_width same 128 "$(wc -c < /tmp/head.out)"

# RTM_GETROUTE resolves an output route, which stays cached.
ip route get 127.0.0.1 > /tmp/get.out 2>&1
check route_get_local has /tmp/get.out '^local 127\.0\.0\.1 dev lo'
cat /proc/net/rt_cache > /tmp/cache.out
check rt_cache_entry has /tmp/cache.out "^$(printf 'lo\t0100007F\t0100007F\t80000000\t')"
check rt_cache_row_width same 128 "$(grep '^lo' /tmp/cache.out | head -1 | wc -c)"
ip route get 10.99.0.1 > /tmp/get2.out 2>&1
check route_get_unreachable has /tmp/get2.out 'unreachable'

# Statistics: the header, then a line per CPU with the slow output lookups counted.
cat /proc/net/stat/rt_cache > /tmp/stat.out
check stat_header has /tmp/stat.out '^entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  out_hit out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow in_hlist_search out_hlist_search$'
check stat_row has /tmp/stat.out '^[0-9a-f]{8}  ([0-9a-f]{8} ){7} ([0-9a-f]{8} ){9}$'

# The class records: 4096 bytes, read in whole words only.
check rt_acct_size same 4096 "$(wc -c < /proc/net/rt_acct)"
check rt_acct_unaligned sh -c '! dd if=/proc/net/rt_acct of=/dev/null bs=2 count=1 2> /dev/null'

# Tunables, times in seconds.
check sysctl_gc_timeout shows net.ipv4.route.gc_timeout 300
check sysctl_gc_interval shows net.ipv4.route.gc_interval 60
check sysctl_gc_min_ms shows net.ipv4.route.gc_min_interval_ms 500
check sysctl_min_pmtu shows net.ipv4.route.min_pmtu 552
check sysctl_mtu_expires shows net.ipv4.route.mtu_expires 600
check sysctl_redirect_silence shows net.ipv4.route.redirect_silence 5120
check sysctl_secret shows net.ipv4.route.secret_interval 600
thresh=$(cat /proc/sys/net/ipv4/route/gc_thresh)
check sysctl_max_size same $((thresh * 16)) "$(cat /proc/sys/net/ipv4/route/max_size)"
check secret_stop sh -c 'echo 0 > /proc/sys/net/ipv4/route/secret_interval'
check secret_stopped shows net.ipv4.route.secret_interval 0
check secret_back sh -c 'echo 600 > /proc/sys/net/ipv4/route/secret_interval'

# Flush: write-only, and the cached route is gone after it.
check flush_unreadable sh -c '! cat /proc/sys/net/ipv4/route/flush 2> /dev/null'
check flush_write sh -c 'echo 0 > /proc/sys/net/ipv4/route/flush'
cat /proc/net/rt_cache > /tmp/cache2.out
check rt_cache_flushed lacks /tmp/cache2.out '^lo'

echo "ipv4_route: done"
reboot -f
