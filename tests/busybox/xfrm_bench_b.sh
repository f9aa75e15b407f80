#!/bin/sh
# The IPsec benchmark's server, guest B (see xfrm_bench_a.sh): Debian's iperf3 on port 5201,
# protected by xfrmtest's protocol 253, and on the plain port 5202.
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "xfrm bench b: start"
check wire_up wire_up 2001:db8:1::2
check insmod insmod $M/xfrmtest.ko port=5201
iperf3 -s -p 5201 -D > /dev/null 2>&1
iperf3 -s -p 5202 -D > /dev/null 2>&1
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-ready
check a_done wire_sync wait 7000 900 a-done
echo "xfrm bench b: done"
reboot -f
