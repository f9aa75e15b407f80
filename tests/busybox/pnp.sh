#!/bin/sh
# Plug and Play over ACPI on QEMU's pc machine with our SSDT's configurable device QRV0b01: the
# firmware's devices under /sys/bus/pnp with their ids, resources and options (the interrupt
# links left out); the SSDT device disabled, set by hand, activated, assigned automatically
# (the boot reserves IRQ 5) and read back; writes to a bound device, garbage and unprivileged
# writes. Debian's setserial reads the COM ports the serial driver took through PnP.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "pnp: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

pnp=/sys/bus/pnp/devices
# The device of an id: its directory.
dev_of() {
	for d in $pnp/*; do
		grep -qx "$1" $d/id && { echo $d; return; }
	done
}

# The COM port at an address: its directory.
com_at() {
	for d in $pnp/*; do
		grep -qx PNP0501 $d/id && grep -q "^io $1-" $d/resources && { echo $d; return; }
	done
}

com1=$(com_at 0x3f8)
check com1_resources same "$(printf 'state = active\nio 0x3f8-0x3ff\nirq 4')" "$(cat $com1/resources)"
com2=$(com_at 0x2f8)
check com2_resources same "$(printf 'state = active\nio 0x2f8-0x2ff\nirq 3')" "$(cat $com2/resources)"
# The serial driver took both ports through PnP, on the lines the legacy ports had.
check com1_driver same serial "$(basename "$(readlink $com1/driver)")"
check com2_driver same serial "$(basename "$(readlink $com2/driver)")"
# Debian's setserial reads both lines' ports and interrupts back.
mount -t devtmpfs dev /dev 2>/dev/null
for n in 0 1; do
	[ -e /dev/ttyS$n ] || mknod /dev/ttyS$n c 4 $((64 + n))
done
setserial -g /dev/ttyS0 /dev/ttyS1 > /tmp/setserial 2>&1
check setserial_ttyS0 has /tmp/setserial '^/dev/ttyS0, UART: 16550A, Port: 0x03f8, IRQ: 4$'
check setserial_ttyS1 has /tmp/setserial '^/dev/ttyS1, UART: 16550A, Port: 0x02f8, IRQ: 3$'
# A line whose interrupt was forgotten finds it again by probing at its autoconfiguration.
setserial /dev/ttyS1 irq 0 auto_irq
setserial /dev/ttyS1 autoconfig
setserial -g /dev/ttyS1 > /tmp/setserial 2>&1
check setserial_auto_irq has /tmp/setserial '^/dev/ttyS1, UART: 16550A, Port: 0x02f8, IRQ: 3$'
setserial /dev/ttyS1 ^auto_irq
kbd=$(dev_of PNP0303)
check kbd_resources same "$(printf 'state = active\nio 0x60-0x60\nio 0x64-0x64\nirq 1')" "$(cat $kbd/resources)"
rtc=$(dev_of PNP0b00)
check rtc_resources same "$(printf 'state = active\nio 0x70-0x77\nirq 8')" "$(cat $rtc/resources)"
fdc=$(dev_of PNP0700)
check fdc_dma has $fdc/resources '^dma 2$'
check mouse_present test -n "$(dev_of PNP0f13)"
check no_link_device test -z "$(dev_of PNP0c0f)"

t=$(dev_of QRV0b01)
check ssdt_device test -n "$t"
check ssdt_resources same "$(printf 'state = active\nio 0x260-0x267\nirq 5')" "$(cat $t/resources)"
check ssdt_options same "$(printf 'Dependent: 00 - Priority preferred\n  port 0x260-0x260, align 0x7, size 0x8, 16-bit address decoding\n  irq 5,7 High-Edge\nDependent: 01 - Priority acceptable\n  port 0x270-0x290, align 0xf, size 0x8, 16-bit address decoding\n  irq 3,4,10 High-Edge')" "$(cat $t/options)"

echo disable > $t/resources
check ssdt_disabled same "$(printf 'state = disabled\nio 0x260-0x267\nirq 5')" "$(cat $t/resources)"
echo "set io 0x280 - 0x287 irq 3" > $t/resources
check ssdt_set same "$(printf 'state = disabled\nio 0x280-0x287\nirq 3')" "$(cat $t/resources)"
echo ACTIVATE > $t/resources
echo get > $t/resources
check ssdt_activated same "$(printf 'state = active\nio 0x280-0x287\nirq 3')" "$(cat $t/resources)"
echo auto > $t/resources
check auto_on_active_keeps same "$(printf 'state = active\nio 0x280-0x287\nirq 3')" "$(cat $t/resources)"
echo disable > $t/resources
echo auto > $t/resources
# Set 0 cannot be had: IRQ 5 is reserved on the command line and the printer port holds 7; set 1
# gives the first port range and the first free interrupt in the order of preference.
check ssdt_auto same "$(printf 'state = disabled\nio 0x270-0x277\nirq 10')" "$(cat $t/resources)"
echo activate > $t/resources
echo get > $t/resources
check ssdt_auto_active same "$(printf 'state = active\nio 0x270-0x277\nirq 10')" "$(cat $t/resources)"

check garbage_refused sh -c "! echo frobnicate > $t/resources"
check garbage_changes_nothing same "$(printf 'state = active\nio 0x270-0x277\nirq 10')" "$(cat $t/resources)"
check bound_refused sh -c "! echo disable > $kbd/resources"
check unprivileged_refused /bin/acpi_user $t/resources

echo "pnp: done"
reboot -f
