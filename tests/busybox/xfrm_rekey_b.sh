#!/bin/sh
# Guest B of two on one virtual wire with IPsec through xfrmtest (see xfrm_rekey_a.sh): B's
# datagrams to A's port 5001 wear the state down, one soft expiry is logged, the hard one
# deletes it, and the next datagram acquires a new pair under fresh SPIs that A answers with
# its own (the host's peer reads the new SPI's first sequence number, 1). Then both guests
# flush their policies: datagrams to 5001 go plain and are answered, while a socket's own
# protecting policy still carries its datagrams to 5002 as protocol 253. Each check prints
# "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "xfrm_rekey_b: start"
check wire_up wire_up 2001:db8:1::2
check insmod insmod $M/xfrmtest.ko port=5001 soft_bytes=300 hard_bytes=700
check a_ready wire_sync wait 7000 300 a-ready

check first wire_echo ask 2001:db8:1::1 5001 udp 60
i=0
while [ $i -lt 60 ] && ! dmesg | grep -q 'xfrmtest: hard expiry of spi 0x11102$'; do
	wire_echo ask 2001:db8:1::1 5001 udp 20 > /dev/null
	i=$((i + 1))
done
check rekeyed wire_echo ask 2001:db8:1::1 5001 udp 60
dmesg > /tmp/dmesg.out
check soft_expiry_once same 1 "$(grep -c 'xfrmtest: soft expiry of spi 0x11102$' /tmp/dmesg.out)"
check hard_expiry has /tmp/dmesg.out 'xfrmtest: hard expiry of spi 0x11102$'
check acquired_again same 2 "$(grep -c 'xfrmtest: acquire$' /tmp/dmesg.out)"
check new_spi has /tmp/dmesg.out 'xfrmtest: state spi 0x111102 installed$'

check told_a wire_sync tell 2001:db8:1::1 7000 300 b-rekeyed
check a_flushed wire_sync wait 7000 300 a-flushed
check flush sh -c 'echo 1 > /sys/module/xfrmtest/parameters/flush'
check plain_5001 wire_echo ask 2001:db8:1::1 5001 udp 60
check socket_policy wire_echo ask 2001:db8:1::1 5002 udp 60 protect

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a_done wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "xfrm_rekey_b: done"
reboot -f
