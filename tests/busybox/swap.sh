#!/bin/sh
# Swap under BusyBox: a swap partition on the RAM disk and a swap file on the test file system
# (mkswap, swapon, /proc/swaps, free), programs alone and in four processes after a fork that
# touch twice the machine's memory and get every byte back, swapoff bringing back the pages of
# programs that wait meanwhile, and renumbering what is left. The disk keeps its data in an
# ivshmem BAR, outside the machine's memory.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "swap: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
D=/dev/rdisk0
check kswapd_runs sh -c "ps | grep -q '\[kswapd0\]'"
check no_swap_yet same "Filename				Type		Size	Used	Priority" "$(cat /proc/swaps)"
check insmod_rdisk insmod $M/rdisk.ko size_kb=524288 ivshmem=1
mknod $D b 254 0
# p1 of 400 MiB for swap, p2 over the rest for the test file system with the swap file.
printf 'n\np\n1\n\n+400M\nn\np\n2\n\n\nw\n' | fdisk -u $D > /tmp/fdisk.out 2>&1
mknod ${D}p1 b 254 1
mknod ${D}p2 b 254 2

# Bad input first: no signature, and no right to swap without the capability.
check no_signature sh -c "! swapon ${D}p1 2>/dev/null"
dmesg > /tmp/dmesg
check no_signature_message has /tmp/dmesg 'Unable to find swap-space signature'

check mkswap_partition sh -c "mkswap ${D}p1 > /dev/null"
check swapon_partition swapon ${D}p1
dmesg > /tmp/dmesg
check adding_partition has /tmp/dmesg "Adding 409592k swap on ${D}p1\.  Priority:-1 extents:1 across:409592k"
check busy_twice sh -c "! swapon ${D}p1 2>/dev/null"

check insmod_ctfs insmod $M/ctfs.ko
printf CTFS | dd of=${D}p2 conv=notrunc 2>/dev/null
mkdir -p /mnt
check mount mount -t ctfs ${D}p2 /mnt
check swapfile_write dd if=/dev/zero of=/mnt/swapfile bs=1024 count=8192
check unsigned_file_refused sh -c "! swapon /mnt/swapfile 2>/dev/null"
check mkswap_file sh -c "mkswap /mnt/swapfile > /dev/null"
check swapon_file swapon /mnt/swapfile
dmesg > /tmp/dmesg
check adding_file has /tmp/dmesg 'Adding 8184k swap on /mnt/swapfile\.  Priority:-2 extents:1 across:8184k'
check swaps_partition_row has /proc/swaps "^${D}p1 *partition	409592	0	-1$"
check swaps_file_row has /proc/swaps '^/mnt/swapfile *file		8184	0	-2$'
check free_shows_swap sh -c "free | grep -q 'Swap: *417776 '"

# Twice the machine's memory, alone and in four processes sharing their start copy-on-write.
check touch_one swap_touch 256 1
check touch_four swap_touch 256 4
# Pages read back from swap are counted for the beancounter of the space they return to.
check swapins_counted sh -c "awk '\$1 == \"swapin\" && \$2 > 0 { f = 1 } END { exit !f }' /proc/bc/0/vmaux"

# A tmpfs file larger than memory goes out to swap and reads back byte-exact; a smaller one
# stays while the programs below push it out.
mkdir -p /big
check mount_tmpfs mount -t tmpfs -o size=256m tmpfs /big
check tmpfs_write_large swap_touch 192 write /big/large
check tmpfs_check_large swap_touch 192 check /big/large
rm /big/large
check tmpfs_write_small swap_touch 32 write /big/small

# Four processes hold 64 MiB while another program pushes it out to swap; swapoff of the first
# automatic area renumbers the second, and both bring every page back.
rm -f /tmp/go /tmp/go.ready
swap_touch 64 4 /tmp/go > /tmp/hold.out 2>&1 &
HOLD=$!
check holder_ready wait_file /tmp/go.ready 600
check push_out swap_touch 192 1
check holder_swapped sh -c "awk '\$1 == \"${D}p1\" && \$4 > 16384 { f = 1 } END { exit !f }' /proc/swaps"
# The holders' page maps name the slots their pages went to.
check holder_pagemap swap_touch pagemap $(ps | awk '/[s]wap_touch 64 4/ { print $1 }')
check swapoff_partition swapoff ${D}p1
check renumbered has /proc/swaps '^/mnt/swapfile *file		8184	[0-9]*	-1$'
check swapoff_file swapoff /mnt/swapfile
touch /tmp/go
check holder_every_byte wait $HOLD
check holder_ok has /tmp/hold.out '^swap_touch: ok$'
check tmpfs_check_small swap_touch 32 check /big/small
umount /big
check none_left same "Filename				Type		Size	Used	Priority" "$(cat /proc/swaps)"
check free_no_swap sh -c "free | grep -q 'Swap: *0 '"
echo "swap: done"
umount /mnt
reboot -f
