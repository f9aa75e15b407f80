#!/bin/sh
# Debian's stress-ng moving memory through swap under BusyBox: its vm workers together touch
# more than the machine's memory and verify what they wrote, while the RAM disk under the swap
# area fails every write to the first slot, so one page's write-out fails, is reported, and
# the page stays in memory with its data. The disk keeps its data in an ivshmem BAR.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# The named counter of /proc/vmstat.
vmstat() { awk -v n="$1" '$1 == n { print $2 }' /proc/vmstat; }

echo "swap_stress: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
M=/lib/modules/$(uname -r)
D=/dev/rdisk0
# Sectors 8 to 15 hold the first slot after the header page.
check insmod_rdisk insmod $M/rdisk.ko size_kb=196608 ivshmem=1 fail_sector=8
mknod $D b 254 0
check mkswap sh -c "mkswap $D > /dev/null"
check swapon swapon $D
out=$(vmstat pswpout)
in=$(vmstat pswpin)
check stress_vm sh -c "cd /tmp && stress-ng --vm 4 --vm-bytes 192M --vm-keep --verify --timeout 20s --metrics-brief"
dmesg > /tmp/dmesg
check write_error has /tmp/dmesg 'Write-error on swap-device \(254:0:8\)'
check pswpout_grew test "$(vmstat pswpout)" -gt "$out"
check pswpin_grew test "$(vmstat pswpin)" -gt "$in"
check swapoff swapoff $D
echo "swap_stress: done"
reboot -f
