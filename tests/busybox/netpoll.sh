#!/bin/sh
# Netpoll through the network board: the test client netpolltest, set up on eth0 with the host
# as its remote end (the port the boot names as udp_port=P), sends lines the host receives; the
# datagram the host then sends to port 6665 reaches the client's receive hook. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "netpoll: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check addr_add ip addr add 10.0.2.15/24 dev eth0
check link_up ip link set eth0 up
port=$(sed -n 's/.*udp_port=\([0-9]*\).*/\1/p' /proc/cmdline)
check netpolltest insmod $M/netpolltest.ko config=6665@10.0.2.15/eth0,$port@10.0.2.2/
check options_shown sh -c "dmesg | grep -q 'netpolltest: remote port $port'"
echo "netpoll: client up"
# The host's datagram comes once it has seen the line above: wait for it on the guest's clock.
i=0
while ! dmesg | grep -q 'netpolltest: received 10 bytes from port [0-9]*: hello hook' && [ $i -lt 600 ]; do
	sleep 0.5
	i=$((i + 1))
done
check hook_got sh -c "dmesg | grep 'netpolltest: received 10 bytes from port [0-9]*: hello hook'"
check rmmod rmmod netpolltest

echo "netpoll: done"
reboot -f
