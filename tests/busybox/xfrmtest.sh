#!/bin/sh
# IPsec with the test module xfrmtest playing the outside modules, over lo: datagrams to the
# protected port acquire their states and then go as protocol 253; a plain one to the port is
# refused by the inbound check; a socket's blocking policy fails its sends with EPERM. Each
# check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh

echo "xfrmtest: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
ip link set lo up
# lo normally skips IPsec; here its traffic takes the policies.
echo 0 > /proc/sys/net/ipv4/conf/lo/disable_xfrm
echo 0 > /proc/sys/net/ipv4/conf/lo/disable_policy

check insmod insmod $M/xfrmtest.ko port=5001
check protected xfrm_checks protected 5001
dmesg > /tmp/dmesg.out
check acquired has /tmp/dmesg.out 'xfrmtest: acquire$'
check installed has /tmp/dmesg.out 'xfrmtest: state spi 0x[0-9a-f]+ installed$'

echo "xfrmtest: done"
reboot -f
