#!/bin/sh
# TCP receive over loopback with and without a DMA copy channel: the same transfer (its size
# in mebibytes from "tcp_mb=" on the command line) first with no channel (the CPU copies), then
# with the software memcpy device loaded, whose channels must have carried the reads' bytes
# into the reader's pinned pages; the data match both times. Then the same over IPv6. Each check prints "check NAME: ok"
# or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
param() { tr ' ' '\n' < /proc/cmdline | sed -n "s/^$1=//p"; }
# The bytes every DMA channel has copied.
dma_bytes() {
	s=0
	for f in /sys/class/dma/dma*chan*/bytes_transferred; do
		[ -e "$f" ] && s=$((s + $(cat $f)))
	done
	echo $s
}

# A TcpExt counter of /proc/net/netstat.
tcpext() {
	awk -v n="$1" '$1 == "TcpExt:" { if (!h) { for (i = 2; i <= NF; i++) if ($i == n) c = i; h = 1 } else print $c }' /proc/net/netstat
}

echo "tcp_dma: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
MB=$(param tcp_mb)
ip link set lo up

check no_channel same 0 "$(dma_bytes)"
tcp_recv $MB > /tmp/cpu
check cpu_path has /tmp/cpu 'data match'
sed 's/^tcp_recv: /tcp_dma: without a channel: /' /tmp/cpu

check dmatest_load insmod $M/dmatest.ko
before=$(dma_bytes)
pq=$(tcpext TCPPrequeued)
tcp_recv $MB > /tmp/dma
pq4=$(( $(tcpext TCPPrequeued) - pq ))
echo "tcp_dma: prequeue runs over IPv4: $pq4"
check dma_path has /tmp/dma 'data match'
copied=$(( $(dma_bytes) - before ))
echo "tcp_dma: the channels copied $copied bytes"
# Reads over the copy break that find nothing queued pin their pages, and what arrives while
# they wait goes through the channels (the rest is read from the queue by the CPU).
check dma_carried test $copied -gt 0
sed 's/^tcp_recv: /tcp_dma: with a channel: /' /tmp/dma

# IPv6's receive path takes the channel the same way.
before=$(dma_bytes)
pq=$(tcpext TCPPrequeued)
tcp_recv $MB 6 > /tmp/dma6
pq6=$(( $(tcpext TCPPrequeued) - pq ))
echo "tcp_dma: prequeue runs over IPv6: $pq6"
check dma6_path has /tmp/dma6 'data match'
copied=$(( $(dma_bytes) - before ))
echo "tcp_dma: over IPv6 the channels copied $copied bytes"
check dma6_carried test $copied -gt 0
# Segments for a reader with pinned pages are copied as they arrive, not left in the prequeue
# for the reader to run: only readers without pinned pages (as over IPv4) leave any there.
check dma6_no_prequeue test $pq6 -le $((pq4 + 2))
echo "tcp_dma: done"
reboot -f
