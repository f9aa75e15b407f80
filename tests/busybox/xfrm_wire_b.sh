#!/bin/sh
# Guest B of two on one virtual wire with IPsec through xfrmtest (see xfrm_wire_a.sh): UDP, TCP
# and ping to A over IPv6 and IPv4 are answered once their states are acquired (the first
# datagram, and over IPv4 the first connection, waits for them), and leave as protocol 253 (the
# host's peer reads them); a socket's own blocking policy fails its sends with EPERM, its
# protecting policy takes an unprotected port through the transformation for that socket only.
# Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
# answered_late FILE: the first exchange needed more than one datagram (the first went while
# the states were being acquired).
answered_late() { has "$1" 'answered after ([2-9]|[1-9][0-9]+) sends$'; }
# tcp_retransmits: segments TCP has sent again, IPv4 and IPv6 together.
tcp_retransmits() {
	awk '$1 == "Tcp:" { if (!n) { for (i = 2; i <= NF; i++) if ($i == "RetransSegs") c = i; n = 1 }
		else print $c }' /proc/net/snmp
}
# pings ADDR: BusyBox's ping until one is answered (the first may go while states are acquired).
pings() {
	i=0
	while ! ping -c 1 -W 2 "$@" > /tmp/ping.out 2>&1; do
		i=$((i + 1))
		[ $i -lt 15 ] || { cat /tmp/ping.out; return 1; }
	done
}

echo "xfrm_wire_b: start"
check wire_up wire_up 2001:db8:1::2
check insmod insmod $M/xfrmtest.ko port=5001 echo=1
check eth0_addr4 ip addr add 192.0.2.2/24 dev eth0
check a_ready wire_sync wait 7000 300 a-ready

check udp6 sh -c 'wire_echo ask 2001:db8:1::1 5001 udp 60 > /tmp/udp6'
check udp6_waited_for_states answered_late /tmp/udp6
check tcp6 wire_echo ask 2001:db8:1::1 5001 tcp 60
# Over IPv4 a connection comes first: its SYN goes while the states are being acquired and is
# sent again once they exist.
retrans=$(tcp_retransmits)
check tcp4 wire_echo ask 192.0.2.1 5001 tcp 60
check tcp4_waited_for_states sh -c "[ $(tcp_retransmits) -gt $retrans ]"
check udp4 wire_echo ask 192.0.2.1 5001 udp 60
check ping6 pings -6 2001:db8:1::1
check ping4 pings 192.0.2.1
dmesg > /tmp/dmesg.out
check acquired has /tmp/dmesg.out 'xfrmtest: acquire$'
check installed has /tmp/dmesg.out 'xfrmtest: state spi 0x11102 installed$'

# Per-socket policies on the unprotected port 5002.
wire_echo ask 2001:db8:1::1 5002 udp 10 block > /tmp/block
check block_eperm has /tmp/block 'udp 2001:db8:1::1: Operation not permitted$'
check socket_policy wire_echo ask 2001:db8:1::1 5002 udp 60 protect
check plain_5002 wire_echo ask 2001:db8:1::1 5002 udp 60

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "xfrm_wire_b: done"
reboot -f
