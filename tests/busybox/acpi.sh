#!/bin/sh
# ACPI as user space sees it on QEMU's pc machine with an edu device: the namespace's devices on
# the bus "acpi" with their path, id and modalias, a PCI function linked to its namespace
# object, the firmware's tables and the interrupt counters, and the edu driver's interrupt
# routed through _PRT and a link device.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

dev=/sys/bus/acpi/devices
check root_bridge_path same '\_SB_.PCI0' "$(cat $dev/PNP0A03:00/path)"
check root_bridge_hid same PNP0A03 "$(cat $dev/PNP0A03:00/hid)"
check root_bridge_modalias same acpi:PNP0A03: "$(cat $dev/PNP0A03:00/modalias)"
check root_bridge_uevent has $dev/PNP0A03:00/uevent '^MODALIAS=acpi:PNP0A03:$'
check link_a_path same '\_SB_.LNKA' "$(cat $dev/PNP0C0F:00/path)"
check link_s_path same '\_SB_.LNKS' "$(cat $dev/PNP0C0F:04/path)"
check system_bus same QRVSYBUS "$(cat $dev/QRVSYBUS:00/hid)"
check power_button same QRVPWRBN "$(cat $dev/QRVPWRBN:00/hid)"
# The edu at slot 4 is the namespace's hot-plug slot S20.
check firmware_node same '\_SB_.PCI0.S20_' "$(cat /sys/bus/pci/devices/0000:00:04.0/firmware_node/path)"
check physical_node test -e "$dev/$(basename "$(readlink /sys/bus/pci/devices/0000:00:04.0/firmware_node)")/physical_node"

check proc_info same 'version:                 20090903' "$(cat /proc/acpi/info)"
check table_dsdt same DSDT "$(head -c 4 /sys/firmware/acpi/tables/DSDT)"
check proc_dsdt cmp /proc/acpi/dsdt /sys/firmware/acpi/tables/DSDT
check proc_fadt same FACP "$(head -c 4 /proc/acpi/fadt)"
# The FADT's fixed register blocks, claimed under their names (PIIX4's PM block at 0x600).
check ioports_pm1_event has /proc/ioports '0600-0603 : ACPI PM1a_EVT_BLK$'
check ioports_pm1_control has /proc/ioports '0604-0605 : ACPI PM1a_CNT_BLK$'
check ioports_pm_timer has /proc/ioports '0608-060b : ACPI PM_TMR$'
check ioports_gpe0 has /proc/ioports 'afe0-afe3 : ACPI GPE0_BLK$'

irq=/sys/firmware/acpi/interrupts
for f in gpe00 gpe0F ff_pmtimer ff_gbl_lock ff_pwr_btn ff_slp_btn ff_rt_clk gpe_all sci sci_not error; do
	check "counter_$f" test -f $irq/$f
done
echo 5 > $irq/error
check error_set same '       5' "$(cat $irq/error)"
echo x > $irq/sci
check sci_resets same '       0' "$(cat $irq/error)"
# GPE 1 has a method (_E01, PCI hot plug): enabled, and switched off and on through its file.
check gpe_enabled same '       0	enabled' "$(cat $irq/gpe01)"
echo disable > $irq/gpe01
check gpe_disable same '       0	disabled' "$(cat $irq/gpe01)"
echo enable > $irq/gpe01
check gpe_enable same '       0	enabled' "$(cat $irq/gpe01)"
# "enable" without its newline is a number: the counter becomes 0, the state stays.
printf 7 > $irq/gpe01
check gpe_count_set same '       7	enabled' "$(cat $irq/gpe01)"
check gpe_no_method_refused sh -c "! echo disable > $irq/gpe00"
check unprivileged_refused /bin/acpi_user $irq/sci $irq/gpe01 $irq/error

insmod /lib/modules/*/pcitest_edu.ko
echo "acpi: done"
reboot -f
