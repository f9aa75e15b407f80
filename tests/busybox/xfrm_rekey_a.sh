#!/bin/sh
# Guest A of two on one virtual wire with IPsec through xfrmtest (port 5001, states expiring
# after a few hundred bytes): A answers UDP on ports 5001 and 5002 while B's states expire and
# are negotiated anew under fresh SPIs; then both flush their policies and A still answers
# (see xfrm_rekey_b.sh). Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "xfrm_rekey_a: start"
check wire_up wire_up 2001:db8:1::1
check insmod insmod $M/xfrmtest.ko port=5001 soft_bytes=300 hard_bytes=700
wire_echo serve 1200 5001 5002 > /tmp/serve 2>&1 &
server=$!

check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check b_rekeyed wire_sync wait 7000 600 b-rekeyed
check flush sh -c 'echo 1 > /sys/module/xfrmtest/parameters/flush'
check told_b_flushed wire_sync tell 2001:db8:1::2 7000 300 a-flushed
check others_done wire_sync wait 7000 900 b-done peer-done
kill $server

dmesg > /tmp/dmesg.out
check answered_first has /tmp/dmesg.out 'xfrmtest: answering spi 0x11102$'
check answered_rekey has /tmp/dmesg.out 'xfrmtest: answering spi 0x[1-9][0-9a-f]*11102$'
check flushed has /tmp/dmesg.out 'xfrmtest: policies flushed: 0$'
echo "xfrm_rekey_a: done"
reboot -f
