#!/bin/sh
# AGP on a machine without an AGP port: the Intel driver is registered but holds no bridge, so
# no /dev/agpgart exists. With "agp=off" on the command line no driver registers at all.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
echo "agp: start"

if grep -q 'agp=off' /proc/cmdline; then
	check agp_off_no_driver same no "$([ -d /sys/bus/pci/drivers/agpgart-intel ] && echo yes || echo no)"
else
	check agp_driver_registered same yes "$([ -d /sys/bus/pci/drivers/agpgart-intel ] && echo yes || echo no)"
	check agp_no_bridge_bound same "" "$(ls /sys/bus/pci/drivers/agpgart-intel | grep '^0000:')"
fi
check agp_no_device same no "$([ -e /dev/agpgart ] && echo yes || echo no)"
check agp_no_misc_minor same "" "$(grep -w agpgart /proc/misc)"

echo "agp: done"
reboot -f
