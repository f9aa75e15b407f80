#!/bin/sh
# PCI as user space sees it on QEMU's pc machine with an edu device and two PCI bridges with an
# edu behind each: /proc/bus/pci/devices and /sys/bus/pci/devices list the same functions with
# the same ids, the configuration files read what the ids say, and a function behind the
# bridge goes away through "remove" and comes back through the bus's "rescan".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "pci: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

# What QEMU's pc machine has with -device edu and the two bridges with theirs (its fixed list:
# bus and devfn, vendor and device, class).
cat > /tmp/expected << 'LIST'
0000 80861237 060000
0008 80867000 060100
0009 80867010 010180
000b 80867113 068000
0010 12341111 030000
0018 8086100e 020000
0020 123411e8 00ff00
0028 1b360001 060400
0118 123411e8 00ff00
0030 1b360001 060400
0220 123411e8 00ff00
LIST

cut -f1,2 /proc/bus/pci/devices > /tmp/proc_ids
while read busdevfn ids class; do
	check "proc_$busdevfn" has /tmp/proc_ids "^$busdevfn	$ids\$"
done < /tmp/expected
check proc_count same "$(wc -l < /tmp/expected)" "$(wc -l < /proc/bus/pci/devices)"

# Each sysfs directory: its ids and class as the list says, its config file starting with its
# ids, its /proc file the same bytes.
for d in /sys/bus/pci/devices/*; do
	dev=${d##*/}
	bus=$(echo $dev | cut -c6-7)
	slot=$(echo $dev | cut -c9-10)
	fn=$(echo $dev | cut -c12)
	busdevfn=$(printf '%02x%02x' 0x$bus $(( (0x$slot << 3) | fn )))
	vendor=$(cat $d/vendor)
	device=$(cat $d/device)
	class=$(cat $d/class)
	echo "$busdevfn ${vendor#0x}${device#0x} ${class#0x}" >> /tmp/sysfs
	head -c 64 $d/config > /tmp/cfg_sys
	head -c 64 /proc/bus/pci/$bus/$slot.$fn > /tmp/cfg_proc
	check "config_same_$dev" cmp -s /tmp/cfg_sys /tmp/cfg_proc
	check "config_ids_$dev" same "${vendor#0x}${device#0x}" \
		"$(od -An -tx1 -N4 $d/config | awk '{print $2 $1 $4 $3}')"
done
sort /tmp/sysfs > /tmp/sysfs_sorted
sort /tmp/expected > /tmp/expected_sorted
check sysfs_list cmp /tmp/sysfs_sorted /tmp/expected_sorted

# The edu device's one BAR: 1 MB of memory, listed alike in sysfs and /proc, with its file.
edu=/sys/bus/pci/devices/0000:00:04.0
start=$(head -n 1 $edu/resource | cut -d' ' -f1)
end=$(head -n 1 $edu/resource | cut -d' ' -f2)
check edu_bar_size same 1048575 $((end - start))
check edu_bar_proc same "$(printf '%x' $start)" \
	"$(awk '$1 == "0020" { print $4 }' /proc/bus/pci/devices | sed 's/^ *//')"
check edu_resource_file same 1048576 "$(ls -l $edu/resource0 | awk '{ print $5 }')"
check edu_irq same "$(printf '%x' $(cat $edu/irq))" "$(awk '$1 == "0020" { print $3 }' /proc/bus/pci/devices)"
check proc_file_size same "$(wc -c < /proc/bus/pci/00/04.0)" 256
check bus_dirs has /tmp/proc_ids '^0118'

# The administrator reads the whole configuration space of config and of the /proc file.
check config_root_size same 256 "$(cat $edu/config | wc -c)"
check proc_root_size same 256 "$(cat /proc/bus/pci/00/04.0 | wc -c)"
# Reads of parts of both files by root and by an unprivileged user, and root's writes of odd
# sizes at odd offsets, read back through the other file.
check config_table /bin/pci_config $edu /proc/bus/pci/00/04.0

# The BARs the firmware placed are claimed in the resource trees, under their device's name.
cat /proc/iomem > /tmp/iomem0
cat /proc/ioports > /tmp/ioports0
check iomem_edu has /tmp/iomem0 '^ *fea00000-feafffff : 0000:00:04\.0$'
check iomem_behind_bridge has /tmp/iomem0 '^ *fe800000-fe8fffff : 0000:01:03\.0$'
check iomem_second_behind_bridge has /tmp/iomem0 '^ *fe600000-fe6fffff : 0000:02:04\.0$'
check ioports_nic has /tmp/ioports0 '^ *e000-e03f : 0000:00:03\.0$'

# Away and back: remove runs on its own callback, so wait for it.
echo 1 > /sys/bus/pci/devices/0000:01:03.0/remove
n=0
while [ -e /sys/bus/pci/devices/0000:01:03.0 ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
check removed_sysfs sh -c '[ ! -e /sys/bus/pci/devices/0000:01:03.0 ]'
cut -f1 /proc/bus/pci/devices > /tmp/after_remove
check removed_proc hasnt /tmp/after_remove '^0118$'
echo 1 > /sys/bus/pci/rescan
check rescanned_sysfs same "$(cat /sys/bus/pci/devices/0000:01:03.0/device)" 0x11e8
cut -f1 /proc/bus/pci/devices > /tmp/after_rescan
check rescanned_proc has /tmp/after_rescan '^0118$'

# The place of physical slots exists even where no slot driver fills it.
check slots_dir test -d /sys/bus/pci/slots
# QEMU's VGA at 00:02.0 is the boot display; edu is no display and has no such file.
check boot_vga same 1 "$(cat /sys/bus/pci/devices/0000:00:02.0/boot_vga)"
check boot_vga_only_displays test ! -e /sys/bus/pci/devices/0000:00:04.0/boot_vga
# Bad input: a number that does not parse.
check enable_garbage sh -c '! echo zz > /sys/bus/pci/devices/0000:00:04.0/enable 2> /dev/null'
# An unprivileged user changes nothing; a mapping past the BAR is refused (with the warning
# the harness looks for).
check unprivileged_refused /bin/pci_user /sys/bus/pci/devices/0000:00:04.0 /proc/bus/pci/00/04.0
# The edu behind the bridge is alone on its bus: resetting that bus resets it, and its
# configuration comes back as it was. The edu on the root bus has no way to reset alone.
R=/sys/bus/pci/devices/0000:01:03.0
cat $R/config > /tmp/cfg_before
check reset_alone_on_bus sh -c "echo 1 > $R/reset"
cat $R/config > /tmp/cfg_after
check reset_config_restored cmp -s /tmp/cfg_before /tmp/cfg_after
check reset_garbage sh -c "! echo 2 > $R/reset 2> /dev/null"
check reset_not_on_root_bus test ! -e /sys/bus/pci/devices/0000:00:04.0/reset
# Our edu driver binds every edu function by id, claims their BAR 0 and gives it back.
M=/lib/modules/0.1
check edu_insmod insmod $M/pcitest_edu.ko
D=/sys/bus/pci/drivers/pcitest_edu
check edu_bound test -e $D/0000:00:04.0
check edu_bound_behind_bridge test -e $D/0000:01:03.0
check edu_bound_second_behind_bridge test -e $D/0000:02:04.0
cat /proc/iomem > /tmp/iomem
check edu_regions has /tmp/iomem 'pcitest_edu'
# The driver's DMA pools: the one it keeps lists its blocks in use, another all its blocks
# back over three pages; its refused frees (twice, inside a block, outside the pool) and a pool
# destroyed with blocks out on two pages were reported, for each of the three functions.
check edu_pools_header has $edu/pools '^poolinfo - 0\.1$'
check edu_pool_kept has $edu/pools '^edu-24x16 +3 +128 +32 +1$'
check edu_pool_returned has $edu/pools '^edu-48 +0 +255 +48 +3$'
dmesg > /tmp/dmesg
check edu_pool_bad_dma same 9 "$(grep -c 'pcitest_edu 0000:0.:0.\.0: dma_pool_free edu-64, .* (bad dma)' /tmp/dmesg)"
check edu_pool_busy same 6 "$(grep -c 'pcitest_edu 0000:0.:0.\.0: dma_pool_destroy edu-64, .* busy' /tmp/dmesg)"
# Each edu raised its interrupt once: the driver's handler took it on the line sysfs names,
# which /proc/interrupts lists with the driver and a count (on whichever CPU took it). The
# line is a message one ("PCI-MSI") unless "pci=nomsi" left the pin.
cpus=$(head -n 1 /proc/interrupts | wc -w)
if grep -q 'pci=nomsi' /proc/cmdline; then kind=pin; else kind=msi; fi
irq_counted() {
	irq=$(cat /sys/bus/pci/devices/0000:$1/irq)
	line=$(grep -E "^ *$irq:" /proc/interrupts)
	echo "$line" | grep -q pcitest_edu || { echo "IRQ $irq: '$line'"; return 1; }
	total=$(echo "$line" | awk -v n=$cpus '{ s = 0; for (i = 2; i <= n + 1; i++) s += $i; print s }')
	[ "$total" -ge 1 ] || { echo "IRQ $irq not counted: '$line'"; return 1; }
	if [ $kind = msi ]; then
		echo "$line" | grep -q 'PCI-MSI-edge' || { echo "IRQ $irq not a message: '$line'"; return 1; }
	else
		! echo "$line" | grep -q 'PCI-MSI' || { echo "IRQ $irq a message: '$line'"; return 1; }
	fi
}
check edu_irq_counted irq_counted 00:04.0
check edu_irq_counted_behind_bridge irq_counted 01:03.0
check edu_irq_counted_second_behind_bridge irq_counted 02:04.0
# A reset with the driver bound: the configuration, its interrupt message included, comes back
# as the driver left it.
cat $R/config > /tmp/cfg_bound
check reset_bound sh -c "echo 1 > $R/reset"
cat $R/config > /tmp/cfg_bound_after
check reset_bound_config_restored cmp -s /tmp/cfg_bound /tmp/cfg_bound_after
# The edu at 02:04.0 raises its pin A on its bridge's pin A (slot 4 swizzles back to A), the
# bridge's one pin the firmware's tables know: its line is the bridge's. The IO-APIC's MP table
# lists no bus but 0, so the route is found at the bridge; without the IO-APIC the line the
# firmware wrote stands.
bridge_irq=$(cat /sys/bus/pci/devices/0000:00:06.0/irq)
if ! grep -qw noapic /proc/cmdline; then
	dmesg > /tmp/dmesg_route
	check edu_routed_at_bridge has /tmp/dmesg_route \
		"0000:02:04\.0: using bridge 0000:00:06\.0 INT A to get IRQ $bridge_irq\$"
	check edu_route_behind_bridge has /tmp/dmesg_route \
		"0000:02:04\.0: PCI->APIC IRQ transform: INT A -> IRQ $bridge_irq\$"
fi
if [ $kind = pin ]; then
	check edu_pin_line_is_bridges same "$bridge_irq" "$(cat /sys/bus/pci/devices/0000:02:04.0/irq)"
fi
# Unbinding gives the BAR back: its region loses the driver's name while the other edu keeps
# its own; "new_id" with the edu's id binds it again, and it maps and interrupts as before.
echo 0000:00:04.0 > $D/unbind
cat /proc/iomem > /tmp/iomem_unbound
check edu_unbind_frees_region hasnt /tmp/iomem_unbound '^ *fea00000-feafffff : pcitest_edu$'
check edu_unbind_keeps_other has /tmp/iomem_unbound 'pcitest_edu'
echo '1234 11e8' > $D/new_id
check edu_bound_by_new_id test -e $D/0000:00:04.0
cat /proc/iomem > /tmp/iomem_rebound
check edu_rebound_region has /tmp/iomem_rebound '^ *fea00000-feafffff : pcitest_edu$'
check edu_rebound_irq_counted irq_counted 00:04.0
# Run-time ids: a single field, or driver data the table does not have, is refused.
check new_id_one_field sh -c "! echo 1234 > $D/new_id 2> /dev/null"
check new_id_unknown_data sh -c "! echo '1234 11e9 ffffffff ffffffff 0 0 5' > $D/new_id 2> /dev/null"
check remove_id_one_field sh -c "! echo 1234 > $D/remove_id 2> /dev/null"
check remove_id_never_added sh -c "! echo '1234 11e9' > $D/remove_id 2> /dev/null"
check edu_rmmod rmmod pcitest_edu
check edu_unbound sh -c '[ ! -e /sys/bus/pci/devices/0000:00:04.0/driver ]'
cat /proc/iomem > /tmp/iomem
check edu_regions_freed hasnt /tmp/iomem 'pcitest_edu'
echo "pci: done"
reboot -f
