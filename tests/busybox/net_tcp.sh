#!/bin/sh
# TCP through the network board: BusyBox's wget fetches a file from the host's web server,
# BusyBox's httpd serves it back (sending it with sendfile) to a web client on the host, which
# tells the guest what arrived, and a host program streams bytes into a guest nc through a
# forwarded port; all arrive byte-exact (the host's sums are on the command line). Each check
# prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
param() { tr ' ' '\n' < /proc/cmdline | sed -n "s/^$1=//p"; }

echo "net_tcp: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
check ringlan_insmod insmod $M/ringlan.ko
check board_insmod insmod $M/ringlan_board.ko
ip addr add 10.0.2.15/24 dev eth0
ip link set eth0 up
ip route add default via 10.0.2.2

mkdir -p /www
wget -q -O /www/blob http://10.0.2.2:$(param http_port)/blob
sha256sum /www/blob > /tmp/got
check wget_sum has /tmp/got "^$(param http_sum) "

# One request, then the host's verdict through the same port.
nc -l -p 80 -e httpd -i -h /www &
echo "net_tcp: serving"
check served wait $!
nc -l -p 80 < /dev/null > /tmp/verdict
check fetched has /tmp/verdict "^fetched $(wc -c < /www/blob) bytes sha256 $(param http_sum)\$"

# The host starts sending once it reads the listening line.
nc -l -p 5555 < /dev/null | sha256sum > /tmp/recv &
echo "net_tcp: listening"
wait
check nc_sum has /tmp/recv "^$(param send_sum) "
netstat -tn > /tmp/netstat
check netstat_header has /tmp/netstat '^Proto Recv-Q Send-Q Local Address'
echo "net_tcp: done"
reboot -f
