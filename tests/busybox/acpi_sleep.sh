#!/bin/sh
# The sleep states on QEMU's pc machine with the wake-up devices of our SSDT: /proc/acpi/sleep
# lists what the firmware offers and refuses what it does not, /proc/acpi/wakeup lists the
# devices with _PRW and toggles one (and the one sharing its GPE), and poweroff ends the machine.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acpi_sleep: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

check sleep_states same 'S0 S3 S4 S5 ' "$(cat /proc/acpi/sleep)"
check sleep_2_refused sh -c '! echo 2 > /proc/acpi/sleep'
check sleep_long_ignored sh -c 'echo 2222222222222 > /proc/acpi/sleep'

w=/proc/acpi/wakeup
check wakeup_header same 'Device	S-state	  Status   Sysfs node' "$(head -n 1 $w)"
check wakeup_a_off has $w '^WKA0	  S3	 disabled  $'
check wakeup_b_off has $w '^WKB0	  S4	 disabled  $'
check wakeup_lid_on has $w '^LID0	  S3	\*enabled   $'
# The shared GPE, a wake GPE, is off while running unless "acpi_wake_gpes_always_on"; the lid's
# run-time wake GPE is on.
g=/sys/firmware/acpi/interrupts
if grep -q acpi_wake_gpes_always_on /proc/cmdline; then
	check wake_gpe_on has $g/gpe0B 'enabled$'
else
	check wake_gpe_off has $g/gpe0B 'disabled$'
fi
check runwake_gpe_on has $g/gpe0C 'enabled$'
echo WKA0 > $w
check wakeup_a_on has $w '^WKA0	  S3	 enabled   $'
check wakeup_b_follows has $w '^WKB0	  S4	 enabled   $'
echo WKB0 > $w
check wakeup_b_back has $w '^WKB0	  S4	 disabled  $'
check wakeup_a_back has $w '^WKA0	  S3	 disabled  $'
echo NONE > $w
check wakeup_unknown_ignored has $w '^LID0	  S3	\*enabled   $'
check unprivileged_refused /bin/acpi_user /proc/acpi/sleep /proc/acpi/wakeup

echo "acpi_sleep: done"
poweroff -f
