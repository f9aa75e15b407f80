#!/bin/sh
# TCP over lo with BusyBox's nc: a listener shows in /proc/net/tcp, 256 KiB go through a
# connection byte-exact with both halves closed in turn, the side that closed first lingers in
# TIME_WAIT, and a port nobody listens on refuses the connection.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "tcplo: start"
mount -t proc proc /proc
ip link set lo up
dd if=/dev/urandom of=/tmp/blob bs=1024 count=256 2>/dev/null

# The listener's own input stays open, so the client closes its half first (nc leaves as soon
# as it reads the other side's end).
mkfifo /tmp/hold
exec 3<>/tmp/hold
nc -l -p 5001 < /tmp/hold > /tmp/got &
server=$!
sleep 1
# Port 5001 is 1389 in hex; 0A is LISTEN. nc listens on IPv6's any address when it can, which
# takes IPv4 clients too: the line is in tcp6 then.
check listener_listed grep -q ':1389 0*:0000 0A ' /proc/net/tcp /proc/net/tcp6
nc 127.0.0.1 5001 < /tmp/blob > /dev/null &
client=$!
# Both ends leave once each has seen the other's FIN; a stuck one is ended after 30 s.
( sleep 30; kill $server $client 2>/dev/null ) &
watchdog=$!
wait $client
check client_status [ $? = 0 ]
wait $server
check server_status [ $? = 0 ]
kill $watchdog 2>/dev/null
check same_bytes cmp /tmp/blob /tmp/got
# 06 is TIME_WAIT, timer 03 its death-row timer.
check time_wait_listed grep -q ' 06 00000000:00000000 03:' /proc/net/tcp

# With no TIME_WAIT buckets left the closing side says so and closes at once.
echo 0 > /proc/sys/net/ipv4/tcp_max_tw_buckets
nc -l -p 5003 < /tmp/hold > /tmp/got2 &
server=$!
sleep 1
echo hello | nc 127.0.0.1 5003 > /dev/null
wait $server
exec 3>&-
check small_bytes [ "$(cat /tmp/got2)" = hello ]
check tw_overflow_logged sh -c "dmesg | grep -q 'TCP: time wait bucket table overflow (CT0)'"
nc -w 5 127.0.0.1 5002 < /dev/null > /dev/null 2>&1
check refused [ $? != 0 ]
echo "tcplo: done"
reboot -f
