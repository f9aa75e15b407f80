#!/bin/sh
# The IPv4 statistics files and net.ipv4 tunables as BusyBox reads and writes them: each check
# prints "check NAME: ok" or "check NAME: FAIL ..." on the console.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# The value a sysctl shows, in sysctl's own form.
shows() { same "$1 = $2" "$(sysctl "$1")"; }

echo "ipv4: start"
mount -t proc proc /proc

# /proc/net/snmp: pairs of lines per group; forwarding off reads 2, the default TTL 64; the TCP
# constants; no IcmpMsg lines while every ICMP message counter is 0.
cat /proc/net/snmp > /tmp/snmp.out
check snmp_ip_names has /tmp/snmp.out '^Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos InDiscards InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout ReasmReqds ReasmOKs ReasmFails FragOKs FragFails FragCreates$'
check snmp_ip_values has /tmp/snmp.out '^Ip: 2 64( 0){17}$'
check snmp_icmp_names has /tmp/snmp.out '^Icmp: InMsgs InErrors InDestUnreachs InTimeExcds InParmProbs InSrcQuenchs InRedirects InEchos InEchoReps InTimestamps InTimestampReps InAddrMasks InAddrMaskReps OutMsgs OutErrors OutDestUnreachs OutTimeExcds OutParmProbs OutSrcQuenchs OutRedirects OutEchos OutEchoReps OutTimestamps OutTimestampReps OutAddrMasks OutAddrMaskReps$'
check snmp_icmp_values has /tmp/snmp.out '^Icmp:( 0){26}$'
check snmp_no_icmpmsg sh -c '! grep -q "^IcmpMsg" /tmp/snmp.out'
check snmp_tcp_names has /tmp/snmp.out '^Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts$'
check snmp_tcp_values has /tmp/snmp.out '^Tcp: 1 200 120000 -1( 0){10}$'
check snmp_udp has /tmp/snmp.out '^Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors$'
check snmp_udplite has /tmp/snmp.out '^UdpLite:( 0){6}$'
check snmp_lines same 10 "$(wc -l < /tmp/snmp.out)"
check snmp_first_line same "Ip: Forwarding DefaultTTL" "$(head -1 /tmp/snmp.out | cut -d' ' -f1-3)"

# /proc/net/netstat: the 74 extended counters, then the IP extension.
cat /proc/net/netstat > /tmp/netstat.out
check netstat_tcpext has /tmp/netstat.out '^TcpExt: SyncookiesSent SyncookiesRecv SyncookiesFailed EmbryonicRsts .* TCPSackShifted TCPSackMerged TCPSackShiftFallback$'
check netstat_tcpext_count same 75 "$(grep '^TcpExt: [0-9]' /tmp/netstat.out | wc -w)"
check netstat_ipext has /tmp/netstat.out '^IpExt: InNoRoutes InTruncatedPkts InMcastPkts OutMcastPkts InBcastPkts OutBcastPkts InOctets OutOctets InMcastOctets OutMcastOctets InBcastOctets OutBcastOctets$'
check netstat_ipext_values has /tmp/netstat.out '^IpExt:( 0){12}$'

# /proc/net/sockstat: the socket layer's line, then the IPv4 transports and reassembly.
cat /proc/net/sockstat > /tmp/sockstat.out
check sockstat_sockets same "sockets: used" "$(head -1 /tmp/sockstat.out | cut -d' ' -f1-2)"
check sockstat_tcp has /tmp/sockstat.out '^TCP: inuse 0 orphan 0 tw 0 alloc 0 mem 0$'
check sockstat_udp has /tmp/sockstat.out '^UDP: inuse 0 mem 0$'
check sockstat_udplite has /tmp/sockstat.out '^UDPLITE: inuse 0$'
check sockstat_raw has /tmp/sockstat.out '^RAW: inuse 0$'
check sockstat_frag has /tmp/sockstat.out '^FRAG: inuse 0 memory 0$'

# net.ipv4: defaults (jiffies shown in seconds), the port range handler, per-namespace entries.
check sysctl_ttl shows net.ipv4.ip_default_ttl 64
check sysctl_ttl_write sysctl -w net.ipv4.ip_default_ttl=32
check sysctl_ttl_back shows net.ipv4.ip_default_ttl 32
sysctl -w net.ipv4.ip_default_ttl=64 > /dev/null
check snmp_ttl_follows has /proc/net/snmp '^Ip: 2 64 '
check sysctl_keepalive shows net.ipv4.tcp_keepalive_time 7200
check sysctl_peer_minttl shows net.ipv4.inet_peer_minttl 120
check sysctl_ipfrag_time shows net.ipv4.ipfrag_time 30
check sysctl_ipfrag_high shows net.ipv4.ipfrag_high_thresh 262144
check sysctl_ipfrag_low shows net.ipv4.ipfrag_low_thresh 196608
check sysctl_ipfrag_secret shows net.ipv4.ipfrag_secret_interval 600
check sysctl_ipfrag_max_dist shows net.ipv4.ipfrag_max_dist 64
check sysctl_tw_buckets_ub shows net.ipv4.tcp_max_tw_buckets_ub 16536
check sysctl_rebuild_count shows net.ipv4.rt_cache_rebuild_count 4
ports=/proc/sys/net/ipv4/ip_local_port_range
check ports_default same "$(printf '32768\t61000')" "$(cat $ports)"
check ports_reversed sh -c "! echo '40000 30000' > $ports"
check ports_unchanged same "$(printf '32768\t61000')" "$(cat $ports)"
check ports_zero sh -c "! echo '0 1000' > $ports"
check ports_too_high sh -c "! echo '1024 65536' > $ports"
check ports_full sh -c "echo '1024 65535' > $ports"
check ports_full_back same "$(printf '1024\t65535')" "$(cat $ports)"
check retries1_max sh -c "! echo 256 > /proc/sys/net/ipv4/tcp_retries1"
check udp_mem_min sh -c "! echo '-1 0 0' > /proc/sys/net/ipv4/udp_mem"
check table_size test "$(sysctl -a 2> /dev/null | grep -c '^net\.ipv4\.')" -ge 70

echo "ipv4: done"
reboot -f
