#!/bin/sh
# IPsec with the test module xfrmtest playing the outside modules, over lo: datagrams to the
# protected port acquire their states and then go as protocol 253; a plain one to the port is
# refused by the inbound check; a socket's blocking policy fails its sends with EPERM; replayed,
# tampered and sequence-0 packets are dropped; byte limits expire the state softly once, then
# hard, and the next datagram acquires anew; over ::1 sends are taken while states are acquired.
# The states added, the digest failure and the expired state's deletion are audited. Each check
# prints "check NAME: ok" or FAIL.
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

# States expire softly after 4000 bytes and hard after 9000.
check insmod insmod $M/xfrmtest.ko port=5001 soft_bytes=4000 hard_bytes=9000
check protected xfrm_checks protected 5001
dmesg > /tmp/dmesg.out
check acquired has /tmp/dmesg.out 'xfrmtest: acquire$'
check installed has /tmp/dmesg.out 'xfrmtest: state spi 0x[0-9a-f]+ installed$'
# With auditing on and no daemon, IPsec's records reach the kernel log.
AUDIT='type=1415 audit\([0-9]+\.[0-9]{3}:[0-9]+\): '
LO='src=127\.0\.0\.1 dst=127\.0\.0\.1'
check state_add_audited has /tmp/dmesg.out "${AUDIT}op=SAD-add auid=4294967295 ses=4294967295 $LO spi=[0-9]+\(0x[0-9a-f]+\) res=1\$"

# Replayed, tampered and sequence-0 packets are dropped by the transformation.
check tamper xfrm_checks tamper 5001
dmesg > /tmp/dmesg.out
check replay_dropped has /tmp/dmesg.out 'xfrmtest: replayed sequence [1-9][0-9]* dropped$'
check digest_dropped has /tmp/dmesg.out 'xfrmtest: digest mismatch, sequence [0-9]+ dropped$'
check sequence0_dropped has /tmp/dmesg.out 'xfrmtest: replayed sequence 0 dropped$'
check icv_failure_audited has /tmp/dmesg.out "${AUDIT}op=SA-icv-failure $LO\$"

# Byte limits: one soft expiry, then the hard one deletes the state and the next datagram
# acquires a new one.
i=0
while [ $i -lt 40 ] && ! dmesg | grep -q 'xfrmtest: hard expiry'; do
	xfrm_checks send 5001 500 > /dev/null
	i=$((i + 1))
done
dmesg > /tmp/dmesg.out
check soft_expiry_once same 1 "$(grep -c 'xfrmtest: soft expiry of spi' /tmp/dmesg.out)"
check hard_expiry has /tmp/dmesg.out 'xfrmtest: hard expiry of spi 0x[0-9a-f]+$'
check hard_expiry_audited has /tmp/dmesg.out "${AUDIT}op=SAD-delete auid=[0-9]+ ses=[0-9]+ $LO spi=[0-9]+\(0x[0-9a-f]+\) res=1\$"
check reacquire xfrm_checks send 5001 100
dmesg > /tmp/dmesg.out
check acquired_again same 2 "$(grep -c 'xfrmtest: acquire$' /tmp/dmesg.out)"

# Over IPv6 the first datagrams go to a discarding route while their states are acquired.
check protected6 xfrm_checks protected6 5001

# With auditing on, a device entering and leaving promiscuous mode is audited too; lo, a
# loopback device, changes silently.
check dummy_insmod insmod $M/dummy.ko
ip link set dummy0 promisc on
ip link set dummy0 promisc off
ip link set lo promisc on
ip link set lo promisc off
dmesg > /tmp/dmesg.out
PROM='type=1700 audit\([0-9]+\.[0-9]{3}:[0-9]+\): dev=dummy0'
IDS='auid=4294967295 uid=0 gid=0 ses=4294967295$'
check promisc_on_audited has /tmp/dmesg.out "$PROM prom=256 old_prom=0 $IDS"
check promisc_off_audited has /tmp/dmesg.out "$PROM prom=0 old_prom=256 $IDS"
check promisc_lo_silent hasnt /tmp/dmesg.out 'type=1700 .* dev=lo '

echo "xfrmtest: done"
reboot -f
