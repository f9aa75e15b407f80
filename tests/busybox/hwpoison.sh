#!/bin/sh
# Injected memory errors: a clean page of a file on the test file system is dropped without a
# signal and read again from the disk; a dirty anonymous page is unmapped and its process
# signalled when it touches it, or at once with early kill; an unprivileged caller is refused;
# with recovery off the injection panics. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "hwpoison: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
D=/dev/rdisk0
V=/proc/sys/vm
check early_kill_default same 0 "$(cat $V/memory_failure_early_kill)"
check recovery_default same 1 "$(cat $V/memory_failure_recovery)"
check early_kill_range sh -c "! echo 2 > $V/memory_failure_early_kill 2>/dev/null"
check insmod_rdisk insmod $M/rdisk.ko size_kb=8192
check insmod_ctfs insmod $M/ctfs.ko
mknod $D b 254 0
printf CTFS | dd of=$D conv=notrunc 2>/dev/null
mkdir -p /mnt
check mount mount -t ctfs $D /mnt
check write cp /bin/busybox /mnt/big
# A fresh mount: the file's pages come clean from the disk.
check remount sh -c "umount /mnt && mount -t ctfs $D /mnt"

dmesg -c > /dev/null
check file_page hwpoison file /mnt/big
dmesg -c > /tmp/dmesg
check file_injected has /tmp/dmesg 'Injecting memory failure for page [0-9a-f]+ at [0-9a-f]+'
check file_clean has /tmp/dmesg 'MCE 0x[0-9a-f]+: corrupted page was clean: dropped without side effects'
check file_recovered has /tmp/dmesg 'MCE 0x[0-9a-f]+: clean LRU page recovery: Recovered'
check meminfo_corrupted has /proc/meminfo '^HardwareCorrupted: +4 kB$'
check file_intact cmp /bin/busybox /mnt/big

check anon_page hwpoison anon
dmesg -c > /tmp/dmesg
check anon_recovered has /tmp/dmesg 'MCE 0x[0-9a-f]+: dirty LRU page recovery: Recovered'
check anon_not_early hasnt /tmp/dmesg 'early due to hardware memory corruption'
check anon_touched has /tmp/dmesg 'MCE: Killing hwpoison:[0-9]+ due to hardware memory corruption fault at'

echo 1 > $V/memory_failure_early_kill
check early_kill hwpoison early
dmesg -c > /tmp/dmesg
check early_killed has /tmp/dmesg 'MCE 0x[0-9a-f]+: Killing hwpoison:[0-9]+ early due to hardware memory corruption'
check early_recovered has /tmp/dmesg 'MCE 0x[0-9a-f]+: dirty LRU page recovery: Recovered'
echo 0 > $V/memory_failure_early_kill

check unprivileged hwpoison user
check umount umount /mnt

echo 0 > $V/memory_failure_recovery
echo "hwpoison: recovery off"
hwpoison panic
echo "hwpoison: survived"
reboot -f
