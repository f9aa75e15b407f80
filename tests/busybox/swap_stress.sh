#!/bin/sh
# Debian's stress-ng moving memory through swap under BusyBox: its vm workers together touch
# more than the machine's memory and verify what they wrote, while the RAM disk under the swap
# area fails every write to the first slot, so one page's write-out fails, is reported, and
# the page stays in memory with its data. The disk keeps its data in an ivshmem BAR. A
# container sees the swap as one line of its own, and the pages swapoff brings back are charged
# to their owner again.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# Pages the host's beancounter holds.
host_physpages() {
	awk '$1 ~ /:$/ { ub = $1 } ub == "0:" && $1 == "physpages" { print $2 }' /proc/user_beancounters
}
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
# Inside a container /proc/swaps has one line of its own: "/dev/null", priority -1.
check zqdev_insmod insmod $M/zqdev.ko
check vemgmt_insmod insmod $M/vemgmt.ko
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /ve/101/bin /ve/101/sbin /ve/101/proc
cp /bin/busybox /ve/101/bin/busybox
for a in sh cat sleep mount; do ln -s busybox /ve/101/bin/$a; done
printf '#!/bin/sh\nexec sleep 100000\n' > /ve/101/sbin/init
chmod 755 /ve/101/sbin/init
check create_101 vectl create 101 /ve/101 ct101
check start_101 vectl start 101 /sbin/init
vectl enter 101 /bin/cat /proc/swaps > /tmp/ve_swaps 2>&1
check container_swaps_header has /tmp/ve_swaps '^Filename	+Type	+Size	Used	Priority$'
check container_swaps_row has /tmp/ve_swaps '^/dev/null +partition	[0-9]+	[0-9]+	-1$'
check container_swaps_one_row same 2 "$(wc -l < /tmp/ve_swaps)"
check stop_101 vectl stop 101
check destroy_101 vectl destroy 101
out=$(vmstat pswpout)
in=$(vmstat pswpin)
# A number of passes rather than a time, so that a loaded host still has them swap: every
# pass goes through swap. SWAP_VM_OPS (from the kernel command line) gives fewer or more.
check stress_vm sh -c "cd /tmp && stress-ng --vm 4 --vm-bytes 192M --vm-keep --verify --vm-ops ${SWAP_VM_OPS:-32} --timeout 300s --metrics-brief"
# A program holds memory while another pushes it out; the pages swapoff reads back are
# charged to the holder's beancounter (the host's) again.
rm -f /tmp/go /tmp/go.ready
swap_touch 64 1 /tmp/go > /tmp/hold.out 2>&1 &
HOLD=$!
check holder_ready wait_file /tmp/go.ready 300
check push_out swap_touch 112 1
before=$(host_physpages)
check swapoff swapoff $D
check swapoff_charged test $(($(host_physpages) - before)) -gt 4096
touch /tmp/go
check holder_every_byte wait $HOLD
check holder_ok has /tmp/hold.out '^swap_touch: ok$'
# Whichever program wrote the first slot first met the failing sector.
dmesg > /tmp/dmesg
check write_error has /tmp/dmesg 'Write-error on swap-device \(254:0:8\)'
check pswpout_grew test "$(vmstat pswpout)" -gt "$out"
check pswpin_grew test "$(vmstat pswpin)" -gt "$in"
echo "swap_stress: done"
reboot -f
