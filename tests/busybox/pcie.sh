#!/bin/sh
# PCI Express on q35 with three root ports (an edu behind the first, a virtio RNG behind the
# second, an NVMe controller with SR-IOV behind the third): every port bound to "pcieport" and split into its service devices on the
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
	[ $n = 3 ] || { echo "$n ports"; return 1; }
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
	[ "$(ls /sys/bus/pci_express/devices | wc -l)" = 9 ] || { ls /sys/bus/pci_express/devices; return 1; }
}
check port_services services

lspci -vvv > /tmp/vvv
check lspci_ext_caps has /tmp/vvv 'Capabilities: \[100 v[0-9]+\] Advanced Error Reporting'
check lspci_kernel_driver has /tmp/vvv 'Kernel driver in use: pcieport'
check port_config_4096 same 4096 "$(wc -c < /sys/bus/pci/devices/$(ports | head -n 1)/config)"

# Error reporting: the root ports' error services are bound to "aer" unless "pci=noaer".
aer_bound() {
	for p in $(ports); do
		same aer "$(basename "$(readlink /sys/bus/pci_express/devices/$p:pcie02/driver)")" || return 1
	done
}
aer_unbound() {
	for p in $(ports); do
		[ ! -e /sys/bus/pci_express/devices/$p:pcie02/driver ] || { echo "$p:pcie02 bound"; return 1; }
	done
}
if grep -q 'pci=noaer' /proc/cmdline; then
	check aer_not_bound aer_unbound
	echo "pcie: done"
	reboot -f
fi
check aer_bound aer_bound

# The harness injects each error through QEMU's monitor once asked; the kernel's lines are
# awaited by the boot test, the ring's debug lines here.
logged() { dmesg | grep -qF "$1"; }
inject() {
	echo "pcie: inject $1"
	eventually logged "$2" || return 1
	dmesg -c > /dev/null
}
# The RNG has no driver here to switch its reporting on: setpci does what one would.
rng=$(basename $(dirname $(grep -l 0x1af4 /sys/bus/pci/devices/*/vendor)))
setpci -s $rng CAP_EXP+8.w=000f:000f
dmesg -c > /dev/null
check aer_nonfatal_device inject nonfatal-device "AER driver successfully recovered"
check aer_fatal_device inject fatal-device "AER driver successfully recovered"
check aer_nonfatal_port inject nonfatal-port "AER driver successfully recovered"

# Link power management: the policy parameter names the current policy in brackets and
# switches between them; "performance" leaves every function's ASPM bits off, "default" what
# the firmware had enabled. QEMU's Link Control ASPM field is read-only (a write through
# setpci reads back 0), so which bits each policy sets is shown by the host tests.
pol=/sys/module/pcie_aspm/parameters/policy
link_bits() {
	for d in /sys/bus/pci/devices/*; do
		v=$(setpci -s ${d##*/} CAP_EXP+10.w 2>/dev/null) || continue
		echo "${d##*/} $((0x$v & 3))"
	done
}
link_bits > /tmp/aspm_boot
check aspm_policy_read same "[default] performance powersave" "$(echo $(cat $pol))"
echo powersave > $pol
check aspm_policy_switched same "default performance [powersave]" "$(echo $(cat $pol))"
echo performance > $pol
all_off() { ! link_bits | grep -v ' 0$'; }
check aspm_performance_off all_off
echo default > $pol
check aspm_default_restored same "$(cat /tmp/aspm_boot)" "$(link_bits)"
refused() { ! echo sleepy 2>/dev/null > $pol; }
check aspm_unknown_refused refused

# SR-IOV: the test driver enables two virtual functions of the NVMe controller; each has its
# own configuration space and the links between it and its physical function; unbinding the
# driver removes them.
pf=0000:03:00.0
insmod /lib/modules/$(uname -r)/pcitest_sriov.ko
sriov_links() {
	for i in 0 1; do
		vf=$(basename "$(readlink /sys/bus/pci/devices/$pf/virtfn$i)")
		same 0000:03:00.$((i + 1)) "$vf" || return 1
		same $pf "$(basename "$(readlink /sys/bus/pci/devices/$vf/physfn)")" || return 1
		same 0x1b36 "$(cat /sys/bus/pci/devices/$vf/vendor)" || return 1
		[ "$(wc -c < /sys/bus/pci/devices/$vf/config)" = 4096 ] || return 1
	done
}
check sriov_links sriov_links
lspci -s 03:00.1 -n > /tmp/vf
check sriov_vf_listed has /tmp/vf '^03:00\.1 '
echo $pf > /sys/bus/pci/drivers/pcitest_sriov/unbind
gone() { [ ! -e /sys/bus/pci/devices/0000:03:00.1 ] && [ ! -e /sys/bus/pci/devices/$pf/virtfn0 ]; }
check sriov_removed gone

echo "pcie: done"
reboot -f
