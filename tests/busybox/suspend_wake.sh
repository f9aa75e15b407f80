#!/bin/sh
# Suspend to RAM and back, on a machine booted from its disk: woken by the harness through QMP,
# again, then by the clock's alarm (Debian's rtcwake). A program counts on, a stopped task stays
# stopped, the PCI functions read the same through Debian's lspci, the clock, the console and
# the network board work, and a shell takes typed commands at the end. The test driver's function (QEMU's e1000e at
# 00:04.0) is in D3hot while the machine sleeps (the harness reads it) and in D0 after.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh

echo "wake: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /tmp
rtc=/sys/class/rtc/rtc0
[ -e /dev/rtc0 ] || mknod /dev/rtc0 c $(tr ':' ' ' < $rtc/dev)

# The console sends a program's lines by interrupt while the kernel prints its own at once:
# setting the terminal's modes again returns once everything written has gone out.
drain() { stty "$(stty -g)"; }
# counting: the counter has moved on within two seconds.
counting() { c=$(cat /tmp/count); sleep 1; [ "$(cat /tmp/count)" -gt "$c" ] || { sleep 1; [ "$(cat /tmp/count)" -gt "$c" ]; }; }

M=/lib/modules/$(uname -r)
insmod $M/pcitest_pm.ko
# QEMU's ISA network board on its user network: the gateway answers pings.
insmod $M/ringlan.ko
insmod $M/ringlan_board.ko
ip addr add 10.0.2.15/24 dev eth0
ip link set eth0 up
pings() { ping -c 2 -W 5 10.0.2.2 > /tmp/ping 2>&1 && grep -q ' 2 packets received' /tmp/ping || { cat /tmp/ping; false; }; }
check ping_before pings
# The function's power state, from its power management control register.
pm_state() { echo $((0x$(setpci -s 00:04.0 CAP_PM+4.w) & 3)); }
check pm_d0_before same 0 "$(pm_state)"

# same_file A B: the files are equal; else their difference is shown.
same_file() { cmp -s "$1" "$2" || { diff "$1" "$2"; return 1; }; }

# The count is renamed into place: the freezer can stop the counter between truncating a file
# and writing it, and a reader would find it empty.
(i=0; while :; do i=$((i + 1)); echo $i > /tmp/count.new; mv /tmp/count.new /tmp/count; sleep 0.2; done) &
sleep 1000 &
stopped=$!
kill -STOP $stopped
lspci -vv > /tmp/pci.before

for cycle in qmp qmp_again; do
	echo "wake: sleeping ($cycle)"
	drain
	check "slept_$cycle" sh -c "echo mem > /sys/power/state"
	echo "wake: back ($cycle)"
	check "counter_runs_$cycle" counting
	check "stopped_stays_$cycle" has /proc/$stopped/status '^State:	T'
	lspci -vv > /tmp/pci.after
	check "pci_same_$cycle" same_file /tmp/pci.before /tmp/pci.after
	check "pm_d0_$cycle" same 0 "$(pm_state)"
	check "ping_$cycle" pings
done

# The clock's alarm wakes the machine: rtcwake arms it five seconds ahead and sleeps.
check rtc_may_wake same enabled "$(cat $rtc/device/power/wakeup)"
echo "wake: sleeping (rtc)"
drain
before=$(cat $rtc/since_epoch)
rtcwake -m mem -s 5 -d rtc0 > /tmp/rtcwake 2>&1
rtcwake_status=$?
echo "wake: back (rtc)"
check rtcwake_slept_until_alarm test $(($(cat $rtc/since_epoch) - before)) -ge 5
check rtcwake_said has /tmp/rtcwake 'wakeup from "mem" using rtc0 at '
# Back, it turns the spent alarm off by writing it back disabled.
rtcwake_ok() { [ "$rtcwake_status" = 0 ] || { echo "rtcwake exited with $rtcwake_status:"; cat /tmp/rtcwake; false; }; }
check rtcwake_exit rtcwake_ok
check counter_runs_rtc counting
check ping_rtc pings

echo "wake: done"
drain
exec sh
