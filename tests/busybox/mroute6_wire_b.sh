#!/bin/sh
# Guest B of two on one virtual wire (see mroute6_wire_a.sh): Debian's ping sends to groups
# with hop limit 2 for A to route: one echo to ff1e::3 while smcrouted runs on A, then three
# to ff1e::1 and one to ff1e::2 for A's mr6_daemon. Nobody answers them: what leaves counts.
# Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh
# sent GROUP COUNT: COUNT echoes to GROUP out of eth0 with hop limit 2.
sent() {
	iping -6 -c $2 -i 0.5 -W 1 -t 2 -I eth0 $1 > /tmp/ping 2>&1
	has /tmp/ping "^$2 packets transmitted"
}

echo "mroute6_wire_b: start"
check wire_up wire_up 2001:db8:1::2
check settled eventually sh -c "! ip -6 addr | grep -q tentative"
check a_smcroute wire_sync wait 7000 300 a-smcroute
check sent_g3 sent ff1e::3 1
check told_a_smcroute wire_sync tell 2001:db8:1::1 7000 300 b-smcroute
check a_ready wire_sync wait 7000 300 a-ready
check sent_g1 sent ff1e::1 3
check sent_g2 sent ff1e::2 1
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-sent
echo "mroute6_wire_b: done"
reboot -f
