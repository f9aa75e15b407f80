#!/bin/sh
# PCI Express on q35 with two root ports (an edu behind the first, a virtio RNG behind the
# second): every port bound to "pcieport" and split into its service devices on the
# pci_express bus, extended capabilities decoded by Debian's lspci from 4096-byte spaces.
export PATH=/bin:/sbin:/usr/bin
export LD_LIBRARY_PATH=/lib/i386-linux-gnu
cd /

. /lib/checks.sh

echo "pcie: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

ports() {
	for d in /sys/bus/pci/devices/*; do
		[ "$(cat $d/class)" = 0x060400 ] && echo ${d##*/}
	done
}
bound_to_pcieport() {
	n=0
	for p in $(ports); do
		same pcieport "$(basename $(readlink /sys/bus/pci/devices/$p/driver))" || return 1
		n=$((n + 1))
	done
	[ $n = 2 ] || { echo "$n ports"; return 1; }
}
check ports_bound bound_to_pcieport

# A root port with a hot-plug slot and error reporting: power management (01), error
# reporting (02) and hot-plug (04), each a child of its port.
services() {
	for p in $(ports); do
		for s in pcie01 pcie02 pcie04; do
			[ -e /sys/bus/pci_express/devices/$p:$s ] || { ls /sys/bus/pci_express/devices; return 1; }
			[ -d /sys/bus/pci/devices/$p/$p:$s ] || { echo "$p:$s not below its port"; return 1; }
		done
	done
	[ "$(ls /sys/bus/pci_express/devices | wc -l)" = 6 ] || { ls /sys/bus/pci_express/devices; return 1; }
}
check port_services services

lspci -vvv > /tmp/vvv
check lspci_ext_caps has /tmp/vvv 'Capabilities: \[100 v[0-9]+\] Advanced Error Reporting'
check lspci_kernel_driver has /tmp/vvv 'Kernel driver in use: pcieport'
check port_config_4096 same 4096 "$(wc -c < /sys/bus/pci/devices/$(ports | head -n 1)/config)"

echo "pcie: done"
reboot -f
