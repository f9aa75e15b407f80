#!/bin/sh
# Guest A of two on one virtual wire, the correspondent of B's Mobile IPv6 route optimisation
# through xfrmtest (B's home address 2001:db8:2::2, care-of address 2001:db8:1::2): A answers
# UDP and TCP on port 5001 and its sockets see the home address as the clients' source, while
# the host's peer reads the home-address option and the type-2 routing header on the wire, and
# sends A binding updates (Mobility Header type 5) for its protocol-135 raw socket.
# Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "mip6_wire_a: start"
check wire_up wire_up 2001:db8:1::1
check insmod insmod $M/xfrmtest.ko mip6=cn home=2001:db8:2::2 coa=2001:db8:1::2 cn=2001:db8:1::1
# The home network lies beyond the wire; the type-2 header sends replies to the care-of address.
check home_route /usr/local/sbin/ip -6 route add 2001:db8:2::/64 dev eth0
wire_echo serve 900 5001 > /tmp/serve 2>&1 &
server=$!
wire_echo raw6 135 900 > /tmp/mh 2>&1 &
mh=$!

check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check others_done wire_sync wait 7000 900 b-done peer-done
kill $server $mh
# The peer's binding updates: only the one of length 1 with payload protocol 59 reaches the
# Mobility Header socket.
check binding_update_delivered has /tmp/mh 'raw 135: 16 bytes, type 5$'
check short_one_filtered hasnt /tmp/mh 'raw 135: 8 bytes'
check udp_from_home has /tmp/serve 'udp from 2001:db8:2::2$'
check tcp_from_home has /tmp/serve 'tcp from 2001:db8:2::2$'
check never_from_care_of hasnt /tmp/serve 'from 2001:db8:1::2$'
echo "mip6_wire_a: done"
reboot -f
