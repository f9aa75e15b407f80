#!/bin/sh
# The network board: the ringlan core and the test board module on QEMU's ISA board and user
# network. eth0 appears with its line, takes an address by hand and from DHCP, and the
# gateway answers pings; tidelan finds the board's ports taken. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails_with() {
	want=$1
	shift
	if "$@" > /tmp/out 2>&1; then echo "succeeded: $*"; return 1; fi
	has /tmp/out "$want"
}
# The value of NAME=VALUE on the kernel command line (the host side's facts).
param() { tr ' ' '\n' < /proc/cmdline | sed -n "s/^$1=//p"; }

echo "net_board: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

# Without the board module nothing holds 0x300: tidelan reads the board's registers as its
# PROM, finds no board of its own and is not loaded.
check tidelan_nodev fails_with 'No such device' insmod $M/tidelan.ko
check tidelan_nodev_gone hasnt /proc/modules '^tidelan '
check tidelan_nodev_no_eth test ! -e /sys/class/net/eth0

check ringlan_insmod insmod $M/ringlan.ko
check board_insmod insmod $M/ringlan_board.ko
check eth0_class test -e /sys/class/net/eth0
check eth0_irq has /proc/interrupts '^ *9: .*eth0'
check eth0_address has /sys/class/net/eth0/address '^52:54:00:12:34:56$'
# The board's ports are taken: tidelan, probing the same address, refuses.
check tidelan_busy fails_with 'Device or resource busy' insmod $M/tidelan.ko
check tidelan_busy_gone hasnt /proc/modules '^tidelan '

check addr_add ip addr add 10.0.2.15/24 dev eth0
check link_up ip link set eth0 up
check route_add ip route add default via 10.0.2.2
ping -c 3 10.0.2.2 > /tmp/ping 2>&1
check ping_three has /tmp/ping '^3 packets transmitted, 3 packets received'
grep eth0 /proc/net/dev > /tmp/netdev
# Received and sent packets counted (the fields after the name: bytes, packets, ...).
check eth0_counted sh -c "awk '{ split(\$0, a, \":\"); split(a[2], f); exit !(f[2] >= 3 && f[10] >= 3) }' /tmp/netdev"
check irq_counted sh -c "awk '/eth0/ { exit !(\$2 > 0) } ' /proc/interrupts"
# Each online CPU's receive counts: one line of nine words each, the frames received counted.
softnet_total() { n=0; while read t rest; do n=$((n + 0x$t)); done < /proc/net/softnet_stat; echo $n; }
check softnet_lines sh -c "[ \$(grep -c '^[0-9a-f]\{8\}\( [0-9a-f]\{8\}\)\{8\}\$' /proc/net/softnet_stat) = \$(grep -c '^processor' /proc/cpuinfo) ]"
check softnet_counted test "$(softnet_total)" -ge 3

# From DHCP, with a script of our own that sets what the lease says.
ip route del default
ip addr flush dev eth0
cat > /tmp/dhcp.sh <<'END'
#!/bin/sh
case "$1" in
bound|renew)
	ip addr add $ip/$mask dev $interface
	[ -n "$router" ] && ip route add default via $router
	echo "lease $ip/$mask via $router" > /tmp/lease
	;;
esac
exit 0
END
chmod +x /tmp/dhcp.sh
check udhcpc udhcpc -i eth0 -s /tmp/dhcp.sh -n -q -t 5
check dhcp_lease has /tmp/lease '^lease 10\.0\.2\.15/24 via 10\.0\.2\.2$'
ip addr show dev eth0 > /tmp/ipaddr
check dhcp_addr has /tmp/ipaddr 'inet 10\.0\.2\.15/24 '
ip route > /tmp/route
check dhcp_route has /tmp/route '^default via 10\.0\.2\.2 dev eth0'
ping -c 1 10.0.2.2 > /tmp/ping 2>&1
check dhcp_ping has /tmp/ping '^1 packets transmitted, 1 packets received'

check link_down ip link set eth0 down
check board_rmmod rmmod ringlan_board
check ringlan_rmmod rmmod ringlan
check eth0_gone test ! -e /sys/class/net/eth0
check irq_gone hasnt /proc/interrupts 'eth0'
# Three dummy interfaces: a multicast address refused, what is sent on them counted as sent,
# and all of them gone with the module.
check dummy_insmod insmod $M/dummy.ko numdummies=3
check dummy_three sh -c 'test -e /sys/class/net/dummy0 -a -e /sys/class/net/dummy1 -a -e /sys/class/net/dummy2 -a ! -e /sys/class/net/dummy3'
check dummy_multicast_refused fails_with 'Cannot assign requested address' ip link set dummy1 address 01:00:5e:00:00:01
check dummy_unicast_taken ip link set dummy1 address 02:00:00:00:00:01
check dummy_unicast_shown has /sys/class/net/dummy1/address '^02:00:00:00:00:01$'
ip link set dummy2 up
ip addr add 10.99.0.1/24 dev dummy2
# Nothing answers on a dummy: the request is only counted.
ping -c 2 -W 1 10.99.0.2 > /dev/null 2>&1
check dummy_counted sh -c "awk '/dummy2:/ { split(\$0, a, \":\"); split(a[2], f); exit !(f[10] >= 2 && f[1] == 0) }' /proc/net/dev"
check dummy_rmmod rmmod dummy
check dummy_all_gone sh -c '! grep -q dummy /proc/net/dev'
echo "net_board: done"
reboot -f
