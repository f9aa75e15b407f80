#!/bin/sh
# The power resources of our SSDT after its device went to D0 and back to D3: PRA is off and
# held by nobody, PRB stays on for the device's D3.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_power: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

dir=/proc/acpi/power_resource
check pra_off has $dir/PRA/state '^state:                   off$'
check pra_level has $dir/PRA/state '^system level:            S0$'
check pra_order has $dir/PRA/state '^order:                   1$'
check pra_unheld has $dir/PRA/state '^reference count:         0$'
check prb_on has $dir/PRB/state '^state:                   on$'
check prb_level has $dir/PRB/state '^system level:            S3$'
check prb_held has $dir/PRB/state '^reference count:         1$'
check state_read_only sh -c "! echo 1 > $dir/PRA/state"
echo "acpi_power: done"
reboot -f
