#!/bin/sh
# ACPI events through generic netlink: a listener in the host's namespace gets the power
# button's presses from the test image's driver, and so does Debian's acpi_listen through
# acpid; a listener in a container, whose network namespace is its own, finds no such family.
# The scenario presses the button through QEMU's monitor, then plugs a PCI card: the firmware's
# hot-plug GPE counts it.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_event: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

mkdir -p /etc/acpi/events
/bin/acpid -f -d -n -c /etc/acpi/events -s /tmp/acpid.socket -p /tmp/acpid.pid 2> /tmp/acpid.log &
eventually test -S /tmp/acpid.socket
/bin/acpi_listen -s /tmp/acpid.socket -c 2 -t 60 > /tmp/acpid_events &
daemon_listener=$!
eventually grep -q "client connected" /tmp/acpid.log

/bin/genl_listen 2 60 > /tmp/events &
listener=$!
eventually grep -q ready /tmp/events
echo "acpi_event: listening"
wait $listener
wait $daemon_listener
check event_first has /tmp/events '^test/button PWRF 00000080 00000001$'
check event_second has /tmp/events '^test/button PWRF 00000080 00000002$'
check acpid_first has /tmp/acpid_events '^test/button PWRF 00000080 00000001$'
check acpid_second has /tmp/acpid_events '^test/button PWRF 00000080 00000002$'

# A container has a network namespace of its own.
M=/lib/modules/$(uname -r)
insmod $M/zqdev.ko && insmod $M/vemgmt.ko
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /ve/101/bin /ve/101/sbin /ve/101/proc /ve/101/tmp
cp /bin/busybox /bin/genl_listen /ve/101/bin/
ln -s busybox /ve/101/bin/sh
ln -s busybox /ve/101/bin/sleep
printf '#!/bin/sh\nexec sleep 100000\n' > /ve/101/sbin/init
chmod 755 /ve/101/sbin/init
check ve_start sh -c 'vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init'
vectl enter 101 /bin/genl_listen 1 5 > /tmp/ve_events
check ve_listener_no_family has /tmp/ve_events '^family: '
check ve_listener_no_events hasnt /tmp/ve_events PWRF
vectl stop 101

gpe=/sys/firmware/acpi/interrupts/gpe01
gpe_count() { set -- $(cat $gpe); echo "$1"; }
before=$(gpe_count)
gpe_grew() { [ "$(gpe_count)" -gt "$before" ]; }
echo "acpi_event: plugging"
check hotplug_gpe_counted eventually gpe_grew
echo "acpi_event: done"
reboot -f
