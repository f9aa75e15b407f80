#!/bin/sh
# User-mode helpers under BusyBox: the module loader program, the hot-plug helper and a piped
# core pattern are recording scripts; each check prints "check NAME: ok" or "check NAME: FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# appears FILE: waits (at most 20 s) for a helper that runs on its own to leave FILE behind.
appears() {
	n=0
	while [ ! -e "$1" ] && [ $n -lt 100 ]; do sleep 0.2; n=$((n + 1)); done
	[ -e "$1" ] || { echo "$1 never appeared"; return 1; }
}

echo "helpers: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

# The module loader program: its arguments, environment and exit status reach the request.
cat > /sbin/modprobe << 'EOF'
#!/bin/sh
echo "$0|$#|$*" >> /tmp/modprobe.args
env > /tmp/modprobe.env
exit 3
EOF
chmod 755 /sbin/modprobe
check modprobe_default same /sbin/modprobe "$(cat /proc/sys/kernel/modprobe)"
mount -t quorvnofs none /mnt 2> /tmp/mount.err
check modprobe_args has /tmp/modprobe.args '^/sbin/modprobe\|3\|-q -- quorvnofs$'
check modprobe_env_home has /tmp/modprobe.env '^HOME=/$'
check modprobe_env_term has /tmp/modprobe.env '^TERM=quorv$'
check modprobe_env_path has /tmp/modprobe.env '^PATH=/sbin:/usr/sbin:/bin:/usr/bin$'
check mount_unknown_fs has /tmp/mount.err 'No such device'

# Another program through the sysctl; an empty one runs nothing.
cp /sbin/modprobe /tmp/loader
echo /tmp/loader > /proc/sys/kernel/modprobe
rm /tmp/modprobe.args
mount -t quorvother none /mnt 2> /dev/null
check modprobe_sysctl has /tmp/modprobe.args '^/tmp/loader\|3\|-q -- quorvother$'
echo > /proc/sys/kernel/modprobe
rm /tmp/modprobe.args
mount -t quorvthird none /mnt 2> /dev/null
check modprobe_empty test ! -e /tmp/modprobe.args
# A program that does not exist: the request fails at once.
echo /sbin/nonexistent > /proc/sys/kernel/modprobe
mount -t quorvfourth none /mnt 2> /dev/null
check modprobe_missing test ! -e /tmp/modprobe.args
echo /sbin/modprobe > /proc/sys/kernel/modprobe

# The hot-plug helper: a uevent runs it with the subsystem and the event's environment.
cat > /sbin/hotplug << 'EOF'
#!/bin/sh
echo "$0|$1|$ACTION|$DEVPATH|$SUBSYSTEM" > /tmp/hotplug.tmp
mv /tmp/hotplug.tmp /tmp/hotplug.args
EOF
chmod 755 /sbin/hotplug
echo /sbin/hotplug > /sys/kernel/uevent_helper
check uevent_helper_set same /sbin/hotplug "$(cat /sys/kernel/uevent_helper)"
echo add > /sys/bus/platform/uevent
check uevent_helper_ran appears /tmp/hotplug.args
check uevent_helper_args has /tmp/hotplug.args '^/sbin/hotplug\|bus\|add\|/bus/platform\|bus$'
echo > /sys/kernel/uevent_helper

# A piped core pattern: the helper reads the core from its standard input.
cat > /sbin/corecatch << 'EOF'
#!/bin/sh
cat > /tmp/core.tmp
echo "$1" > /tmp/core.pid
mv /tmp/core.tmp /tmp/core.bin
EOF
chmod 755 /sbin/corecatch
echo '|/sbin/corecatch %p' > /proc/sys/kernel/core_pattern
crash_with_core
check core_pipe_ran appears /tmp/core.bin
check core_pipe_elf same ELF "$(dd if=/tmp/core.bin bs=1 skip=1 count=3 2> /dev/null)"
check core_pipe_pid test -s /tmp/core.pid

echo "helpers: done"
reboot -f
