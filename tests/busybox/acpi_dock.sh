#!/bin/sh
# The docking station of our SSDT (dock.asl): its "dock" device's files, an undock written to
# "undock", a dock and an eject request the firmware signals (ejecting the trigger power
# resources makes it notify the station), with the uevents and the dependents' ACPI devices
# following. With "acpi.immediate_undock=0" an eject request only tells user space.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_dock: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
d=/sys/devices/platform/dock.0
acpi=/sys/bus/acpi/devices
uevent sh -c 'echo "$ACTION;$DEVPATH;$EVENT" >> /tmp/uevents' &
uevent_pid=$!
# The trigger power resource whose namespace path is $1.
trigger() { for p in $acpi/QRVPOWER:*; do [ "$(cat $p/path)" = "$1" ] && echo 1 > $p/eject; done; }
docked() { [ "$(cat $d/docked)" = "$1" ]; }
heard() { grep -q "^change;/devices/platform/dock.0;$1\$" /tmp/uevents; }
immediate=1
grep -qw acpi.immediate_undock=0 /proc/cmdline && immediate=0

check dock_type same dock_station "$(cat $d/type)"
check dock_flags same 16 "$(cat $d/flags)"
check dock_uid same 2a "$(cat $d/uid)"
check dock_docked_at_boot same 1 "$(cat $d/docked)"
check dock_dependent_at_boot same '\_SB_.DEV0' "$(cat $acpi/QRV0D01:00/path)"
check undock_unprivileged_refused /bin/acpi_user $d/undock

echo 1 > $d/undock
check undock_written same 0 "$(cat $d/docked)"
check undock_dependent_gone test ! -e $acpi/QRV0D01:00
check undock_child_gone test ! -e $acpi/QRV0D02:00
check undock_uevent eventually heard undock

trigger '\_SB_.TRGD'
check dock_signalled eventually docked 1
check dock_dependent_back eventually test -e $acpi/QRV0D01:01
check dock_child_back test -e $acpi/QRV0D02:01
check dock_uevent eventually heard dock

# Outside the second after a dock the station takes an eject request.
sleep 2
trigger '\_SB_.TRGE'
if [ $immediate = 1 ]; then
	check eject_request_undocks eventually docked 0
else
	check eject_request_told eventually heard undock
	check eject_request_waits same 1 "$(cat $d/docked)"
	echo 1 > $d/undock
	check eject_request_undock_written same 0 "$(cat $d/docked)"
fi
kill $uevent_pid
echo "acpi_dock: done"
reboot -f
