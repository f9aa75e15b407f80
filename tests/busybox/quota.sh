#!/bin/sh
# Disk quota on the test file system: the boot message and settings, the format modules loaded
# through the module loader when a quota file is turned on (none for an unknown format), then
# the guest program's checks of limits, owner changes, the quota file and remounts. Each check
# prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "quota: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
N=/dev/rdisk0
check boot_message sh -c "dmesg | grep -q 'VFS: Disk quotas dquot_6.5.2'"
check warnings_setting same 1 "$(cat /proc/sys/fs/quota/warnings)"
check stats_settings sh -c "cat /proc/sys/fs/quota/lookups /proc/sys/fs/quota/syncs >/dev/null"
# Start-up makes the record cache, before any quota is turned on.
check record_cache has /proc/slabinfo "^dquot "
check insmod_rdisk insmod $M/rdisk.ko size_kb=8192
check insmod_ctfs insmod $M/ctfs.ko
mknod $N b 254 0
mknod /dev/ttyS0 c 4 64
mkdir -p /mnt
printf CTFS | dd of=$N conv=notrunc 2>/dev/null
# The module loader records each request and loads the module asked for.
cat > /sbin/modprobe << 'LOADER'
#!/bin/sh
echo "$*" >> /tmp/modprobe.log
insmod /lib/modules/$(uname -r)/$3.ko
LOADER
chmod 755 /sbin/modprobe
check bad_option sh -c "! mount -t ctfs -o quota $N /mnt 2>/tmp/err && grep -q 'Invalid argument' /tmp/err"
check mount mount -t ctfs -o usrquota,grpquota $N /mnt
check mount_options has /proc/mounts "^$N /mnt ctfs rw,.*usrquota,grpquota"
# The quota files need their blocks in place: format 1 for users (ids up to 2047), format 2
# for groups (written as an empty tree by the guest program).
dd if=/dev/zero of=/mnt/quota.user bs=1024 count=64 2>/dev/null
dd if=/dev/zero of=/mnt/quota.group bs=1024 count=64 2>/dev/null
check quota_check /bin/quota_check $N /mnt
check modules_requested same "-q -- quota_v1 -q -- quota_v2" "$(echo $(cat /tmp/modprobe.log))"
check module_v1_loaded has /proc/modules "^quota_v1 "
check module_v2_loaded has /proc/modules "^quota_v2 "
check lookups_counted sh -c "[ $(cat /proc/sys/fs/quota/lookups) -gt 0 ]"
check umount umount /mnt
check rmmod_quota_v1 rmmod quota_v1
check rmmod_quota_v2 rmmod quota_v2
echo "quota: done"
reboot -f
