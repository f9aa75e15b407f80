#!/bin/sh
# ACPI events through generic netlink: a listener in the host's namespace gets the power
# button's presses from the test image's driver. The scenario presses the button through
# QEMU's monitor.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_event: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

/bin/acpi_listen 2 60 > /tmp/events &
listener=$!
eventually grep -q ready /tmp/events
echo "acpi_event: listening"
wait $listener
check event_first has /tmp/events '^test/button PWRF 00000080 00000001$'
check event_second has /tmp/events '^test/button PWRF 00000080 00000002$'
echo "acpi_event: done"
reboot -f
