#!/bin/sh
# Debian's lspci and setpci on QEMU's pc or q35 machine with edu, QEMU's PCI test device and a
# PCI bridge with a second edu behind it: lspci reading through sysfs and through /proc says the same, which is what
# /proc/bus/pci/devices and the sysfs files say, and (checked by the harness) what QMP's
# query-pci says; every BAR is claimed in /proc/iomem or /proc/ioports; setpci reads a register
# and the administrator's write reads back.
export PATH=/bin:/sbin:/usr/bin
export LD_LIBRARY_PATH=/lib/i386-linux-gnu
cd /

. /lib/checks.sh

echo "pciutils: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys

# The two access methods, each in full (every capability decoded, the whole configuration
# space dumped): the same text. The BAR lines apart: through sysfs lspci takes a BAR's kind
# from the resource file's flags, whose prefetch and 64-bit bits it numbers otherwise; their
# addresses are compared with the kernel's files and QMP below.
lspci -A linux-sysfs -nn -vv > /tmp/sysfs_vv
lspci -A linux-proc -nn -vv > /tmp/proc_vv
bars='^	(Region [0-5]:|Prefetchable memory behind bridge:)'
grep -Ev "$bars" /tmp/sysfs_vv > /tmp/sysfs_vv_nobars
grep -Ev "$bars" /tmp/proc_vv > /tmp/proc_vv_nobars
check lspci_vv_methods_agree sh -c 'cmp -s /tmp/sysfs_vv_nobars /tmp/proc_vv_nobars ||
	{ diff /tmp/sysfs_vv /tmp/proc_vv; false; }'
lspci -A linux-sysfs -xxx > /tmp/sysfs_x
lspci -A linux-proc -xxx > /tmp/proc_x
check lspci_dump_methods_agree sh -c 'cmp -s /tmp/sysfs_x /tmp/proc_x || { diff /tmp/sysfs_x /tmp/proc_x; false; }'
check lspci_lists_functions has /tmp/sysfs_vv '^00:0[0-9a-f]\.0 .*\[00ff\]: .*\[1234:11e8\]'
# The edu on the root bus, wherever the machine put it.
edu=$(lspci -n -d 1234:11e8 | head -n 1 | cut -d' ' -f1)

# What lspci found, in the lines the harness compares with QMP: each function's ids and class,
# each BAR's address and size.
lspci -A linux-sysfs -n -vv | awk '
function bytes(s) {
	n = s + 0
	if (s ~ /K$/) n *= 1024
	if (s ~ /M$/) n *= 1048576
	if (s ~ /G$/) n *= 1073741824
	return n
}
/^[0-9a-f]/ { slot = $1; cls = $2; sub(":", "", cls); print "pcilist " slot " " $3 " " cls }
/^\tRegion [0-5]: .* at [0-9a-f]+( |$)/ {
	bar = $2; sub(":", "", bar)
	for (i = 1; i <= NF; i++) if ($i == "at") addr = $(i + 1)
	size = ""
	if (match($0, /\[size=[0-9]+[KMG]?\]/))
		size = substr($0, RSTART + 6, RLENGTH - 7)
	sub("^0+", "", addr)
	# A one-port legacy region shows no size, and its address rounded down: left out.
	if (size != "")
		print "pcibar " slot " " bar " " addr " " bytes(size)
}' > /tmp/found_all
# The fixed ranges of an IDE channel in compatibility mode are the kernel's, not the BAR's
# (which reads 0): QMP lists BARs only.
while read tag slot rest; do
	if [ $tag = pcibar ] && [ "$(setpci -s $slot BASE_ADDRESS_${rest%% *})" = 00000000 ]; then
		continue
	fi
	echo "$tag $slot $rest"
done < /tmp/found_all > /tmp/found
cat /tmp/found

# The same functions in sysfs (ids, class) and /proc/bus/pci/devices (bus and devfn, ids).
grep '^pcilist' /tmp/found | cut -d' ' -f2- | sort > /tmp/lspci_list
for d in /sys/bus/pci/devices/*; do
	class=$(cat $d/class)
	v=$(cat $d/vendor)
	dv=$(cat $d/device)
	echo "$(echo ${d##*/} | cut -c6-) ${v#0x}:${dv#0x} $(echo ${class#0x} | cut -c1-4)"
done | sort > /tmp/sysfs_list
check lspci_sysfs_list sh -c 'cmp -s /tmp/lspci_list /tmp/sysfs_list || { diff /tmp/lspci_list /tmp/sysfs_list; false; }'
awk '{ b = substr($1, 1, 2); df = ("0x" substr($1, 3, 2)) + 0
	printf "%s:%02x.%d %s:%s\n", b, int(df / 8), df % 8, substr($2, 1, 4), substr($2, 5, 4) }' \
	/proc/bus/pci/devices | sort > /tmp/proc_list
cut -d' ' -f1,2 /tmp/lspci_list > /tmp/lspci_ids
check lspci_proc_list sh -c 'cmp -s /tmp/lspci_ids /tmp/proc_list || { diff /tmp/lspci_ids /tmp/proc_list; false; }'

# Each BAR lspci shows starts where the function's resource file and /proc say.
bars_agree() {
	grep '^pcibar' /tmp/found | while read tag slot bar addr size; do
		start=$(sed -n "$((bar + 1))p" /sys/bus/pci/devices/0000:$slot/resource | cut -d' ' -f1)
		[ "$(printf '%x' $start)" = "$addr" ] || { echo "$slot BAR $bar: lspci $addr, resource $start"; return 1; }
		s=$(echo $slot | cut -c4-5)
		bdf=$(printf '%s%02x' $(echo $slot | cut -c1-2) $(( (0x$s << 3) | ${slot##*.} )))
		p=$(awk -F'\t' -v k=$bdf -v f=$((bar + 4)) '$1 == k "" { v = $f; gsub(" ", "", v); print v }' \
			/proc/bus/pci/devices | head -n 1)
		[ -n "$p" ] || { echo "$slot ($bdf) not in /proc/bus/pci/devices"; return 1; }
		v=$((0x$p))
		# The low bits are flags: one for I/O, four for memory.
		if [ $((v & 1)) -eq 1 ]; then v=$((v & ~3)); else v=$((v & ~15)); fi
		[ $v -eq $((0x$addr)) ] || { echo "$slot BAR $bar: lspci $addr, /proc $p"; return 1; }
	done
}
check lspci_bars_agree bars_agree
check lspci_edu_bar has /tmp/found "^pcibar $edu 0 [0-9a-f]+ 1048576\$"

# Each BAR is claimed in the resource trees under its function's name.
claimed() {
	cat /proc/iomem /proc/ioports > /tmp/claims
	grep '^pcibar' /tmp/found | while read tag slot bar addr size; do
		end=$(printf '%x' $((0x$addr + size - 1)))
		grep -Eq "^ *0*$addr-0*$end : 0000:$slot\$" /tmp/claims ||
			{ echo "$slot BAR $bar: $addr-$end not claimed"; return 1; }
	done
}
check bars_claimed claimed

# The interrupt lspci reports for each function with a pin is its irq file's.
irqs_agree() {
	awk '/^[0-9a-f]/ { slot = $1 } /Interrupt: pin [A-D] routed to IRQ/ { print slot, $NF }' /tmp/sysfs_vv > /tmp/irqs
	[ -s /tmp/irqs ] || { echo "no interrupt lines"; return 1; }
	while read slot irq; do
		[ "$(cat /sys/bus/pci/devices/0000:$slot/irq)" = "$irq" ] || { echo "$slot: lspci IRQ $irq"; return 1; }
	done < /tmp/irqs
}
check lspci_irqs_agree irqs_agree

# Every function's configuration space as lspci dumps it is its config file's bytes.
dumps_agree() {
	for d in /sys/bus/pci/devices/*; do
		slot=$(echo ${d##*/} | cut -c6-)
		lspci -A linux-sysfs -s $slot -xxx | tail -n +2 | cut -d' ' -f2- | tr -s ' \n' ' ' > /tmp/l
		head -c 256 $d/config | od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //' > /tmp/o
		cmp -s /tmp/l /tmp/o || { echo "$slot:"; cat /tmp/l /tmp/o; return 1; }
	done
}
check lspci_dumps_config dumps_agree

# q35's PCI Express functions reach 4096 bytes through the MCFG table's window, claimed in
# /proc/iomem; pc has none.
ext_config() {
	big=0
	for d in /sys/bus/pci/devices/*; do
		[ "$(wc -c < $d/config)" = 4096 ] && big=$((big + 1))
	done
	if [ "$(cat /sys/bus/pci/devices/0000:00:00.0/device)" = 0x29c0 ]; then
		[ $big -gt 0 ] || { echo "no 4096-byte configuration space on q35"; return 1; }
		grep -q '^b0000000-bfffffff : PCI MMCONFIG 0 \[00-ff\]$' /proc/iomem ||
			{ echo "no MMCONFIG window in /proc/iomem"; cat /proc/iomem; return 1; }
	else
		[ $big = 0 ] || { echo "$big 4096-byte configuration spaces on pc"; return 1; }
		! grep -q 'PCI MMCONFIG' /proc/iomem || { echo "an MMCONFIG window on pc"; return 1; }
	fi
}
check ext_config_space ext_config

# setpci: a register read, and a write to edu's cache line size (a register the device only
# keeps) that reads back alike through setpci, sysfs and /proc.
check setpci_vendor same 1234 "$(setpci -s $edu VENDOR_ID)"
check setpci_class same 00ff "$(setpci -s $edu CLASS_DEVICE)"
old=$(setpci -s $edu CACHE_LINE_SIZE)
setpci -s $edu CACHE_LINE_SIZE=5a
check setpci_write_reads_back same 5a "$(setpci -s $edu CACHE_LINE_SIZE)"
check setpci_write_in_sysfs same 5a "$(od -An -tx1 -j12 -N1 /sys/bus/pci/devices/0000:$edu/config | tr -d ' ')"
check setpci_write_in_proc same 5a "$(setpci -A linux-proc -s $edu 0x0c.b)"
setpci -s $edu CACHE_LINE_SIZE=$old
check setpci_restored same $old "$(setpci -s $edu CACHE_LINE_SIZE)"

echo "pciutils: done"
reboot -f
