#!/bin/sh
# QEMU's USB host controllers (UHCI, OHCI, EHCI, xHCI) after the PCI start-up, read from their
# own registers through /dev/port and /dev/mem: none is left to the firmware and every one is
# halted. The e100 the firmware left with its interrupts unmasked has them masked.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "usb: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
[ -e /dev/mem ] || mknod /dev/mem c 1 1
[ -e /dev/port ] || mknod /dev/port c 1 4

# The device directory of the first function of a class.
of_class() {
	for d in /sys/bus/pci/devices/*; do
		[ "$(cat $d/class)" = "$1" ] && { echo $d; return; }
	done
}
# bar DIR N: the start of BAR N.
bar() { sed -n "$(($2 + 1))p" $1/resource | cut -d' ' -f1; }
mem32() { echo $(($(devmem $(printf 0x%x $1) 32))); }
port16() { dd if=/dev/port bs=1 skip=$1 count=2 2>/dev/null | od -An -tu2 | tr -d ' '; }
cfg32() { dd if=$1/config bs=1 skip=$2 count=4 2>/dev/null | od -An -tu4 | tr -d ' '; }
# bits VALUE MASK EXPECTED: the masked bits are as expected.
bits() { [ $(($1 & $2)) -eq $(($3)) ] || { echo "value $(printf 0x%x $1), mask $2: expected $3"; return 1; }; }

UHCI=$(of_class 0x0c0300)
OHCI=$(of_class 0x0c0310)
EHCI=$(of_class 0x0c0320)
XHCI=$(of_class 0x0c0330)
check controllers_found sh -c "[ -n '$UHCI' ] && [ -n '$OHCI' ] && [ -n '$EHCI' ] && [ -n '$XHCI' ]"

# UHCI (I/O BAR 4): not running, halted, legacy keyboard emulation off.
io=$(($(bar $UHCI 4)))
check uhci_stopped bits $(port16 $io) 0x1 0
check uhci_halted bits $(port16 $((io + 2))) 0x20 0x20
check uhci_legacy_off bits $(cfg32 $UHCI 0xc0) 0x00bf 0

# OHCI: in reset, interrupts not routed to the firmware.
m=$(($(bar $OHCI 0)))
check ohci_reset bits $(mem32 $((m + 4))) 0x1c0 0

# EHCI: the operational registers after the capability length.
m=$(($(bar $EHCI 0)))
op=$((m + ($(mem32 $m) & 0xff)))
check ehci_stopped bits $(mem32 $op) 0x1 0
check ehci_halted bits $(mem32 $((op + 4))) 0x1000 0x1000
check ehci_interrupts_off bits $(mem32 $((op + 8))) 0x3f 0
eecp=$((($(mem32 $((m + 8))) >> 8) & 0xff))
if [ $eecp -ne 0 ]; then
	check ehci_firmware_let_go bits $(cfg32 $EHCI $eecp) 0x10000 0
fi

# xHCI: stopped, halted, interrupts off.
m=$(($(bar $XHCI 0)))
op=$((m + ($(mem32 $m) & 0xff)))
check xhci_stopped bits $(mem32 $op) 0x405 0
check xhci_halted bits $(mem32 $((op + 4))) 0x1 0x1

# The e100's interrupt mask (the byte after the command byte) is set.
E100=$(for d in /sys/bus/pci/devices/*; do [ "$(cat $d/device)" = 0x1229 ] && echo $d; done)
m=$(($(bar $E100 0)))
check e100_masked bits $(($(mem32 $m) >> 24)) 0x1 0x1

echo "usb: done"
reboot -f
