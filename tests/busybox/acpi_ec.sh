#!/bin/sh
# The embedded controller of our SSDT: the driver's /proc file names its GPE and ports.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_ec: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

info=/proc/acpi/embedded_controller/EC0/info
check ec_gpe has $info '^gpe:			0x0d$'
check ec_ports has $info '^ports:			0xe1, 0xe0$'
check ec_no_global_lock has $info '^use global lock:	no$'
check ec_info_read_only sh -c "! echo 1 > $info"
check ec_bound test -e /sys/bus/acpi/devices/PNP0C09:00/driver
echo "acpi_ec: done"
reboot -f
