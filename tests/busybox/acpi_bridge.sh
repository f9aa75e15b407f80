#!/bin/sh
# Our SSDT's second root bridge and interrupt links as user space sees them: their namespace
# objects on the bus "acpi" with the paths, ids and modaliases the table gives (see bridge.asl).
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_bridge: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
dev=/sys/bus/acpi/devices
check second_bridge_path same '\_SB_.PCI1' "$(cat $dev/PNP0A03:01/path)"
check second_bridge_hid same PNP0A03 "$(cat $dev/PNP0A03:01/hid)"
check second_bridge_modalias same acpi:PNP0A03: "$(cat $dev/PNP0A03:01/modalias)"
check second_bridge_uevent has $dev/PNP0A03:01/uevent '^MODALIAS=acpi:PNP0A03:$'
# The links after QEMU's five (LNKA-LNKD, LNKS) are ours, in the table's order.
check link_q_path same '\_SB_.LNKQ' "$(cat $dev/PNP0C0F:05/path)"
check link_r_path same '\_SB_.LNKR' "$(cat $dev/PNP0C0F:06/path)"
check link_r_modalias same acpi:PNP0C0F: "$(cat $dev/PNP0C0F:06/modalias)"
echo "acpi_bridge: done"
reboot -f
