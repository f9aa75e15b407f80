#!/bin/sh
# Guest A of two on one virtual wire, as an IPv6 host that the host's peer advertises to and
# queries: the peer's router advertisement gives it an address from 2001:db8:5::/64 (a later
# one's shorter lifetime is held to two hours; a prefix preferred longer than valid is
# ignored) and two DNS servers that Debian's rdnssd lists; the peer's SYN flood on port 5001
# turns it to cookies, and a cookie's ACK connects. B measures it with iperf3 and asks its
# ssmpingd. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
dip=/usr/local/sbin/ip
snmp() { sed -n "s/^$1 *//p" /proc/net/snmp6 | tr -d '\t '; }
# netstat_field NAME: a TcpExt counter from /proc/net/netstat.
netstat_field() { grep '^TcpExt:' /proc/net/netstat | awk -v f="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == f) c = i } NR == 2 { print $c }'; }
positive() { [ "${1:-0}" -gt 0 ] || { echo "expected a positive count, got '$1'"; return 1; }; }

echo "ipv6_hosts_a: start"
check wire_up wire_up 2001:db8:1::1
mkdir -p /var/run
check syncookies sysctl -w net.ipv4.tcp_syncookies=1
rdnssd -f -u root -r /tmp/resolv.conf > /tmp/rdnssd.out 2>&1 &
rdnssd_pid=$!
wire_echo serve 1200 5001 5002 > /tmp/serve 2>&1 &
server=$!
iperf3 -s -D > /dev/null 2>&1
# The UDP run has a server of its own: a server still finishing the TCP run may turn the next
# client away ("unable to connect to server: Connection reset by peer" on a loaded host).
iperf3 -s -D -p 5202 > /dev/null 2>&1
ssmpingd > /tmp/ssmpingd.out 2>&1 &
ssmpingd_pid=$!

check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check others_done wire_sync wait 7000 900 b-done peer-done

$dip -6 addr > /tmp/addr
check advertised_address has /tmp/addr 'inet6 2001:db8:5:0:5054:ff:fe12:3456/64 scope global dynamic'
# valid 600 while more than two hours were left: two hours (7200 s, a few gone since).
check two_hours has /tmp/addr 'valid_lft 7[01][0-9][0-9]sec'
check preferred_over_valid_ignored hasnt /tmp/addr '2001:db8:6:'
check rdnss_first has /tmp/resolv.conf '^nameserver 2001:db8:53::1$'
check rdnss_second has /tmp/resolv.conf '^nameserver 2001:db8:53::2$'
dmesg > /tmp/dmesg.out
check syn_flood has /tmp/dmesg.out 'TCPv6: Possible SYN flooding on port 5001. Sending cookies.'
check cookies_sent positive "$(netstat_field SyncookiesSent)"
check csum0_counted positive "$(snmp Udp6InErrors)"
cat /tmp/ssmpingd.out
kill $server $rdnssd_pid $ssmpingd_pid
echo "ipv6_hosts_a: done"
reboot -f
