#!/bin/sh
# Debian's audit daemon and quota tools as an administrator uses them. The daemon runs with the
# configuration Debian ships and logs to the root file system: a watch on /etc/passwd and an
# unlink rule fill its log, and ausearch finds their events, an unlink's with the directory and
# the removed file each in a path record; locked, auditing refuses and records every change
# of its settings. The quota tools then put user quota on the test file
# system: quotacheck makes the file, quotaon turns it on, setquota gives nobody 1 MiB, a write
# beyond it fails with EDQUOT, and repquota and quota show the usage. Each check prints
# "check NAME: ok" or "check NAME: FAIL ...".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "audit_quota: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp

echo "adm:x:4:" >> /etc/group
mkdir -p /var/log/audit /var/run
# The daemon suspends its log below 50 MB free on its file system (its shipped setting), and the
# root file system reports no size: the log goes to a tmpfs of a given size, as on a machine
# without a disk.
mount -t tmpfs -o size=128m tmpfs /var/log/audit
check log_room sh -c '[ $(( $(stat -f -c "%a * %S" /var/log/audit) )) -gt 52428800 ]'
# The daemon is registered once auditd returns.
check auditd_start auditd
auditctl -s > /tmp/status 2>&1
check auditd_enabled has /tmp/status '^enabled 1$'
check auditd_registered has /tmp/status "^pid $(cat /var/run/auditd.pid)\$"
check watch_rule auditctl -w /etc/passwd -p wa -k pw
check unlink_rule auditctl -a exit,always -S unlink -k p6ul
auditctl -l > /tmp/rules
check rules_listed has /tmp/rules '^-w /etc/passwd -p wa -k pw$'
# The writers are children of this shell: tasks made once auditing is on are audited.
sh -c 'echo "audit:x:4242:4242::/:/bin/false" >> /etc/passwd'
touch /tmp/gone
sh -c 'rm /tmp/gone'
check log_written eventually sh -c "grep -q 'name=\"/tmp/gone\"' /var/log/audit/audit.log"
# Asked for at boot ("audit=1"), the records made before the daemon came were held for it,
# and went to it first once it got one.
check held_records has /var/log/audit/audit.log 'msg=audit\([0-9.]+:1\): .*initialized'
check search_passwd eventually sh -c "ausearch -f /etc/passwd -k pw | grep -q 'type=PATH.*name=\"/etc/passwd\"'"
ausearch -k p6ul > /tmp/unlink
check unlink_parent has /tmp/unlink 'type=PATH .* item=0 name="/tmp/" inode=[0-9]+ dev=[0-9a-f:]+ mode=041777 '
check unlink_child has /tmp/unlink 'type=PATH .* item=1 name="/tmp/gone" inode=[0-9]+ dev=[0-9a-f:]+ mode=0100644 '
check rules_deleted auditctl -D
pid=$(cat /var/run/auditd.pid)
check auditd_stop kill "$pid"
check auditd_gone eventually sh -c "! kill -0 $pid"
# Locked until reboot: settings stay as they are, and each refused change leaves a
# configuration record with res=0 (in the kernel log, with no daemon now).
check audit_lock auditctl -e 2
check locked_enable sh -c '! auditctl -e 1'
check locked_failure sh -c '! auditctl -f 2'
auditctl -s > /tmp/status 2>&1
check still_locked has /tmp/status '^enabled 2$'
check failure_kept has /tmp/status '^failure 1$'
dmesg > /tmp/dmesg
check locked_enable_record has /tmp/dmesg 'type=1305 audit\([0-9.:]+\): audit_enabled=1 old=2 auid=[0-9]+ ses=[0-9]+ res=0$'
check locked_failure_record has /tmp/dmesg 'type=1305 audit\([0-9.:]+\): audit_failure=2 old=1 auid=[0-9]+ ses=[0-9]+ res=0$'

M=/lib/modules/$(uname -r)
N=/dev/rdisk0
check insmod_rdisk insmod $M/rdisk.ko size_kb=8192
check insmod_ctfs insmod $M/ctfs.ko
mknod $N b 254 0
printf CTFS | dd of=$N conv=notrunc 2>/dev/null
# The kernel asks for the quota format's module by name.
cat > /sbin/modprobe << 'LOADER'
#!/bin/sh
insmod /lib/modules/$(uname -r)/$3.ko
LOADER
chmod 755 /sbin/modprobe
mkdir -p /mnt/q
check mount mount -t ctfs -o usrquota $N /mnt/q
chmod 1777 /mnt/q
check statfs same "8192 8190 32" "$(stat -f -c '%b %a %c' /mnt/q)"
check quotacheck quotacheck -cum -F vfsv0 /mnt/q
check quota_file sh -c '[ -s /mnt/q/aquota.user ]'
check quotaon quotaon /mnt/q
check setquota setquota -u nobody 1024 1024 0 0 /mnt/q
check over_limit sh -c "! su -s /bin/sh nobody -c 'dd if=/dev/zero of=/mnt/q/big bs=1024 count=2048 2>/tmp/err'"
check edquot has /tmp/err 'Disk quota exceeded'
check written_to_limit same 1048576 "$(stat -c %s /mnt/q/big)"
repquota -u /mnt/q > /tmp/report
check repquota has /tmp/report '^nobody +[-+]{2} +1024 +1024 +1024 '
su -s /bin/sh nobody -c quota > /tmp/quota
check quota_user has /tmp/quota ' 1024\* +1024 +1024 '
# Debian ships quotaoff as a link to quotaon, which acts by the name it is called by.
ln -s quotaon /bin/quotaoff
check quotaoff quotaoff /mnt/q
check umount umount /mnt/q
echo "audit_quota: done"
reboot -f
