#!/bin/sh
# The IPsec benchmark: Debian's iperf3 sends TCP from A to B for five seconds plain (rate T) and
# under xfrmtest's protocol 253 (rate P), whose MD5 digest runs at H through the crypto API
# (xfrmtest's md5_rate). Digesting every byte once on top of sending it bounds P by
# 1/(1/T + 1/H); the figure is P against that bound. Figures only.
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
. /lib/wire.sh

fail() { echo "xfrm bench: FAIL $*"; }
# rate PORT: iperf3's receiver rate in kbit/s.
rate() {
	iperf3 -6 -c 2001:db8:1::2 -p "$1" -t 5 -f k > /tmp/iperf_$1 2>&1 || { cat /tmp/iperf_$1 >&2; return 1; }
	awk '/receiver/ { print $(NF-2) }' /tmp/iperf_$1
}

echo "xfrm bench: start"
wire_up 2001:db8:1::1 || fail wire_up
insmod $M/xfrmtest.ko port=5201 || fail insmod
wire_sync wait 7000 300 b-ready || fail b_ready
# The first connection waits for its states; later ones find them.
iperf3 -6 -c 2001:db8:1::2 -p 5201 -t 1 > /dev/null 2>&1
T=$(rate 5202) || fail plain
P=$(rate 5201) || fail protected
H=$(cat /sys/module/xfrmtest/parameters/md5_rate) || fail md5_rate
if [ -n "$T" ] && [ -n "$P" ] && [ -n "$H" ]; then
	awk -v t="$T" -v p="$P" -v h="$H" 'BEGIN {
		bound = 1 / (1 / (t / 8) + 1 / h)
		printf "xfrm bench: iperf3 TCP plain %d kbit/s, protocol 253 %d kbit/s, ", t, p
		printf "md5 %d kB/s, %.2f of the bound\n", h, p / 8 / bound
	}'
else
	fail "no figures: T='$T' P='$P' H='$H'"
fi
wire_sync tell 2001:db8:1::2 7000 300 a-done || fail told_b
echo "xfrm bench: done"
reboot -f
