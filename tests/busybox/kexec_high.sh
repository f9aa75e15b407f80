#!/bin/sh
# kexec with 2 GiB: an image whose segments go above the directly mapped memory, where the
# pages that carry them come from too, so that some are moved aside while it loads; started,
# its checker finds every word where it was sent. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "kexec_high: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
check high_memory has /proc/meminfo '^HighTotal: +[1-9][0-9]* kB$'
echo "kexec_high: starting the checker"
kexec_pattern -e 7c000000:2000000
echo "kexec_high: still here"
