#!/bin/sh
# Guest A of two on one virtual wire with IPsec through the test module xfrmtest (port 5001 and
# echo messages protected, on both guests): A answers UDP and TCP on ports 5001 and 5002 over
# IPv4 (192.0.2.1) and IPv6 (2001:db8:1::1) while B and the host's peer talk to it, then reads
# what its transformation dropped: the peer's replayed frame, a flipped digest and sequence 0;
# its port 4500 takes the peer's ESP in UDP under an encapsulated state, and the ESP packets
# IPsec's input refused are audited.
# Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "xfrm_wire_a: start"
check wire_up wire_up 2001:db8:1::1
check insmod insmod $M/xfrmtest.ko port=5001 echo=1 encap_local=192.0.2.1 encap_peer=192.0.2.99
# Audit records reach the kernel log through printk's rate limit: the mutated frames' would
# crowd out the ones read at the end.
check printk_unlimited sh -c 'echo 0 > /proc/sys/kernel/printk_ratelimit'
check eth0_addr4 ip addr add 192.0.2.1/24 dev eth0
# The peer answers no ARP: its IPv4 neighbour entry is made by hand.
check peer_neigh /usr/local/sbin/ip neigh add 192.0.2.99 lladdr 52:54:00:12:34:99 dev eth0
wire_echo serve 1200 5001 5002 > /tmp/serve 2>&1 &
server=$!
wire_echo encap 1200 > /tmp/encap 2>&1 &
encap=$!

check told_b wire_sync tell 2001:db8:1::2 7000 300 a-ready
check told_peer wire_sync tell 2001:db8:1::99 7000 300 a-ready
check others_done wire_sync wait 7000 900 b-done peer-done
kill $server $encap
check ike_to_socket has /tmp/encap 'ike 12 bytes$'
check keepalive_swallowed hasnt /tmp/encap 'ike 1 bytes$'
snmp() { sed -n "s/^$1 *//p" /proc/net/snmp6 | tr -d '\t '; }
positive() { [ "${1:-0}" -gt 0 ] || { echo "expected a positive count, got '$1'"; return 1; }; }
check echo6_answered has /proc/net/snmp6 '^Icmp6OutEchoReplies[[:space:]]+[1-9]'

dmesg > /tmp/dmesg.out
check answered_spi has /tmp/dmesg.out 'xfrmtest: answering spi 0x11102$'
check installed has /tmp/dmesg.out 'xfrmtest: state spi 0x[0-9a-f]+ installed$'
check replay_dropped has /tmp/dmesg.out 'xfrmtest: replayed sequence [1-9][0-9]* dropped$'
check digest_dropped has /tmp/dmesg.out 'xfrmtest: digest mismatch, sequence 2147418112 dropped$'
check sequence0_dropped has /tmp/dmesg.out 'xfrmtest: replayed sequence 0 dropped$'
# The peer's 200 mutated copies of B's frames: those that reached the transformation (a fifth
# are cut short, some name no state) were dropped there, as replays or for their digests.
drops=$(grep -cE 'xfrmtest: (replayed sequence|digest mismatch, sequence) [0-9]+ dropped$' /tmp/dmesg.out)
check mutated_dropped sh -c "[ $drops -ge 100 ] || { echo 'only $drops drops'; exit 1; }"
# The peer's ESP in UDP that IPsec's input refused, audited (auditing is on, no daemon).
AUDIT='type=1415 audit\([0-9]+\.[0-9]{3}:[0-9]+\): '
PEER='src=192\.0\.2\.99 dst=192\.0\.2\.1'
check encap_replay_audited has /tmp/dmesg.out "${AUDIT}op=SA-replayed-pkt $PEER spi=17664\(0x4500\) seqno=1\$"
check encap_tamper_audited has /tmp/dmesg.out "${AUDIT}op=SA-icv-failure $PEER spi=17664\(0x4500\) seqno=2\$"
check encap_unknown_audited has /tmp/dmesg.out "${AUDIT}op=SA-notfound $PEER spi=17665\(0x4501\) seqno=3\$"
echo "xfrm_wire_a: done"
reboot -f
