#!/bin/sh
# Process accounting read by Debian's accton, lastcomm, sa and dump-acct: records of exiting
# processes with their flags and exit codes, the switching-off record, the refused directory,
# a container's process recorded in its own file and the host's with the pids each sees, and
# writing paused while the file system is nearly full, resumed when space is back.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
logged() { dmesg | grep -qF -- "$1"; }
F=/var/pacct

echo "acct: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /var /tmp
mount -t tmpfs -o size=2m tmpfs /var
check tunables same "4	2	30" "$(cat /proc/sys/kernel/acct)"
check directory_refused same "error 13" "$(acct_call /var)"
check missing_file same "error 2" "$(acct_call /var/none)"
check unprivileged same "error 1" "$(acct_call -u /var/none)"
touch $F
check switch_on accton $F
ls / >/dev/null
sh -c 'exit 3'
sh -c 'kill -9 $$'
# A forked shell that runs no program.
( : )
check switch_off accton off
size=$(wc -c <$F)
check whole_records same 0 "$((size % 64))"
check version same 3 "$(od -An -tu1 -j1 -N1 $F | tr -d ' ')"
lastcomm -f $F >/tmp/last
cat /tmp/last
check listed_ls has /tmp/last '^ls '
# The last record is the switching-off call's own.
check last_is_accton same accton "$(head -1 /tmp/last | awk '{ print $1 }')"
check killed_flag has /tmp/last '^sh +[SF]*X'
check forked_flag has /tmp/last '^init +S?F'
dump-acct $F >/tmp/dump
cat /tmp/dump
check exit_code test -n "$(awk -F'|' '$1 ~ /^sh / && $13 + 0 == 3' /tmp/dump)"
sa -a $F >/tmp/sa
check sa_reads has /tmp/sa 'accton'
# Nothing is written while accounting is off.
ls / >/dev/null
check off_writes_nothing same "$size" "$(wc -c <$F)"

# A container accounting to its own file: its process is written there and to the host's,
# each with the pid its own name space gives it.
M=/lib/modules/$(uname -r)
insmod $M/zqdev.ko && insmod $M/vemgmt.ko
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /ve/101/bin /ve/101/sbin /ve/101/proc /ve/101/tmp
cp /bin/busybox /bin/acct_call /ve/101/bin/
ln -s busybox /ve/101/bin/sh
ln -s busybox /ve/101/bin/sleep
printf '#!/bin/sh\nexec sleep 100000\n' > /ve/101/sbin/init
chmod 755 /ve/101/sbin/init
check ve_start sh -c 'vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init'
touch /ve/101/tmp/pacct
check ve_switch_on same ok "$(vectl enter 101 /bin/acct_call /tmp/pacct)"
check host_switch_on accton $F
vectl enter 101 /bin/sleep 0
check ve_switch_off same ok "$(vectl enter 101 /bin/acct_call off)"
accton off
dump-acct /ve/101/tmp/pacct >/tmp/ve
dump-acct $F >/tmp/host
cat /tmp/ve
ve_pid=$(awk -F'|' '$1 ~ /^sleep / { print $10 + 0 }' /tmp/ve)
host_pid=$(awk -F'|' '$1 ~ /^sleep / { print $10 + 0 }' /tmp/host | tail -1)
check ve_recorded test -n "$ve_pid"
check host_recorded test -n "$host_pid"
check own_pids test "$ve_pid" != "$host_pid"
vectl stop 101

# A nearly full file system pauses writing at the next check, 30 s on; space back resumes it.
dd if=/dev/zero of=/var/fill bs=1k count=2018 2>/dev/null
check switch_on_full accton $F
sleep 31
ls / >/dev/null
check paused eventually logged "Process accounting paused"
size=$(wc -c <$F)
ls / >/dev/null
check paused_writes_nothing same "$size" "$(wc -c <$F)"
rm /var/fill
sleep 31
ls / >/dev/null
check resumed eventually logged "Process accounting resumed"
check paused_once same 1 "$(dmesg | grep -c 'Process accounting paused')"
check resumed_writes test "$(wc -c <$F)" -gt "$size"
accton off
echo "acct: done"
reboot -f
