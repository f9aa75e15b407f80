#!/bin/sh
# A file system on the RAM disk: the test file system module (contiguous files) mounts through
# the block-device instance helpers, its files round-trip across a remount, a disk without it
# is refused, and a read-write mount of a read-only disk is refused (EACCES) or, as BusyBox's
# mount retries it, ends read-only. sendfile moves whole files from it (from the page cache,
# then from the disk), from rootfs and from tmpfs into sockets. Each check prints
# "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "blockfs: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
N=/dev/rdisk0
check insmod_rdisk insmod $M/rdisk.ko size_kb=8192
check insmod_ctfs insmod $M/ctfs.ko
check filesystems has /proc/filesystems '^	ctfs$'
mknod $N b 254 0
mkdir -p /mnt
check no_fs sh -c "! mount -t ctfs $N /mnt 2>/tmp/err && grep -q 'Invalid argument' /tmp/err"
printf CTFS | dd of=$N conv=notrunc 2>/dev/null
check mount mount -t ctfs $N /mnt
check mounted_rw has /proc/mounts "^$N /mnt ctfs rw"
check small_write sh -c "echo hello > /mnt/small"
check big_write cp /bin/busybox /mnt/big
check listing same "big small" "$(echo $(ls /mnt))"
check big_cached cmp /bin/busybox /mnt/big
check extent_map /bin/fiemap_check /mnt/big
# Files are filled in order: gaps and larger sizes read as zeros, truncation zeroes the rest of
# the block on the disk, and a shared mapping's stores are written back.
check filled_in_order /bin/fill_check /mnt
ip link set lo up
mkdir -p /tmpfs
mount -t tmpfs tmpfs /tmpfs
check sendfile_cached sendfile_check / /tmpfs /mnt
# Freezing: thawing an unfrozen one EINVAL, mounting the frozen device EBUSY; the emergency
# thaw key thaws it.
mkdir -p /mnt2
check freeze /bin/fsfreeze_check $N /mnt /mnt2 ctfs
check umount umount /mnt
# The pages are gone with the instance: the reads below come from the disk.
check remount mount -t ctfs -o ro $N /mnt
check mounted_ro has /proc/mounts "^$N /mnt ctfs ro"
check small_readback same hello "$(cat /mnt/small)"
check big_readback cmp /bin/busybox /mnt/big
check big_size same "$(wc -c < /bin/busybox)" "$(wc -c < /mnt/big)"
check sendfile_from_disk sendfile_check /mnt
check umount_ro umount /mnt
# A read-only disk: read-write is refused; BusyBox's mount then retries read-only.
check setro blockdev --setro $N
check rw_eacces sh -c "! mount -w -t ctfs $N /mnt 2>/tmp/err && grep -q 'Permission denied' /tmp/err"
check rw_falls_back mount -t ctfs $N /mnt
check fallback_ro has /proc/mounts "^$N /mnt ctfs ro"
check readback_ro cmp /bin/busybox /mnt/big
check umount_fallback umount /mnt
check setrw blockdev --setrw $N
check rmmod_ctfs rmmod ctfs
check rmmod_rdisk rmmod rdisk
echo "blockfs: done"
reboot -f
