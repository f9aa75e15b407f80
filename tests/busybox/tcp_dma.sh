#!/bin/sh
# TCP receive over loopback with and without a DMA copy channel: the same transfer (its size
# in mebibytes from "tcp_mb=" on the command line) first with no channel (the CPU copies), then
# with the software memcpy device loaded, whose channels must have carried the reads' bytes
# into the reader's pinned pages; the data match both times. Each check prints "check NAME: ok"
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
tcp_recv $MB > /tmp/dma
check dma_path has /tmp/dma 'data match'
copied=$(( $(dma_bytes) - before ))
echo "tcp_dma: the channels copied $copied bytes"
# Reads over the copy break that find nothing queued pin their pages, and what arrives while
# they wait goes through the channels (the rest is read from the queue by the CPU).
check dma_carried test $copied -gt 0
sed 's/^tcp_recv: /tcp_dma: with a channel: /' /tmp/dma
echo "tcp_dma: done"
reboot -f
