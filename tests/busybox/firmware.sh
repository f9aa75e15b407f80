#!/bin/sh
# The firmware's tables as user space sees them: the DMI identity under /sys/class/dmi/id
# against Debian's dmidecode (which reads the table through /dev/mem), the firmware memory
# map under /sys/firmware/memmap against the e820 lines of the boot log, and the iBFT under
# /sys/firmware/ibft, readable by the administrator only.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
[ -e /dev/mem ] || mknod /dev/mem c 1 1
echo "firmware: start"

id=/sys/class/dmi/id
check dmi_sys_vendor same "LENOVO" "$(cat $id/sys_vendor)"
check dmi_product_version same "ThinkPad T61" "$(cat $id/product_version)"
check dmi_board_vendor same "QuorvBoard" "$(cat $id/board_vendor)"
check dmi_chassis_type same "1" "$(cat $id/chassis_type)"
check dmi_vendor_matches_dmidecode same "$(dmidecode -s system-manufacturer)" "$(cat $id/sys_vendor)"
check dmi_product_matches_dmidecode same "$(dmidecode -s system-product-name)" "$(cat $id/product_name)"
check dmi_bios_matches_dmidecode same "$(dmidecode -s bios-vendor)" "$(cat $id/bios_vendor)"
check dmi_bios_date_matches_dmidecode same "$(dmidecode -s bios-release-date)" "$(cat $id/bios_date)"
check dmi_board_matches_dmidecode same "$(dmidecode -s baseboard-product-name)" "$(cat $id/board_name)"
check dmi_modalias has $id/modalias '^dmi:bvn[^:]+:bvr[^:]*:bd[^:]+:svnLENOVO:pn7664WGF:pvrThinkPadT61:rvnQuorvBoard:rnQB-1:'
check dmi_uuid_absent test ! -e $id/product_uuid
check dmi_serial_root_only same "-r--------" "$(ls -l $id/product_serial | cut -c1-10)"

# Every e820 range of the boot log, in order, as start, inclusive end and type.
dmesg | sed -n 's/.*BIOS-e820: \([0-9a-f]*\) - \([0-9a-f]*\) (\(.*\))$/\1 \2 \3/p' > /tmp/e820
n=0
ok_map=1
while read start end type; do
	d=/sys/firmware/memmap/$n
	s=$(printf '0x%x' $((0x$start)))
	e=$(printf '0x%x' $((0x$end - 1)))
	[ "$(cat $d/start)" = "$s" ] && [ "$(cat $d/end)" = "$e" ] || { ok_map=0; echo "range $n: $(cat $d/start)-$(cat $d/end), e820 $s-$e"; }
	n=$((n + 1))
done < /tmp/e820
check memmap_matches_e820 same 1 "$ok_map"
check memmap_count same "$n" "$(ls /sys/firmware/memmap | wc -l)"
check memmap_types same "System RAM" "$(cat /sys/firmware/memmap/0/type)"

ib=/sys/firmware/ibft
check ibft_initiator_name same "iqn.2026-12.org.quorv:initiator" "$(cat $ib/initiator/initiator-name)"
check ibft_nic_ip same "192.168.0.1" "$(cat $ib/ethernet0/ip-addr)"
check ibft_nic_mask same "255.255.255.0" "$(cat $ib/ethernet0/subnet-mask)"
check ibft_nic_mac same "52:54:00:12:34:56" "$(cat $ib/ethernet0/mac)"
check ibft_nic_hostname same "quorvhost" "$(cat $ib/ethernet0/hostname)"
check ibft_target_name same "iqn.2026-12.org.quorv:target0" "$(cat $ib/target0/target-name)"
check ibft_target_port same "3260" "$(cat $ib/target0/port)"
check ibft_target_lun same "01000000" "$(cat $ib/target0/lun)"
check ibft_chap_secret same "chapsecret12" "$(cat $ib/target0/chap-secret)"
check ibft_no_rev_chap test ! -e $ib/target0/rev-chap-name
check ibft_user_refused sh -c "! su -s /bin/sh user -c 'cat $ib/target0/chap-secret' 2>/tmp/err && grep -q 'Permission denied' /tmp/err"

# The ROMs of the legacy area: the video BIOS, the option ROM given to QEMU, the system ROM.
cat /proc/iomem > /tmp/iomem
check rom_video has /tmp/iomem '^ *000c0000-000c[0-9a-f]{4} : Video ROM$'
check rom_adapter has /tmp/iomem '^ *000c[89a-f][0-9a-f]{3}-000c[89a-f][0-9a-f]{3} : Adapter ROM$'
check rom_system has /tmp/iomem '^ *000f0000-000fffff : System ROM$'

echo "firmware: done"
reboot -f
sleep 100
