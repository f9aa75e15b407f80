#!/bin/sh
# Partitions under BusyBox: fdisk writes a primary, an extended and two logical partitions on
# the RAM disk, the table is reread and the partitions show in /proc/partitions and sysfs as
# fdisk listed them; then images made by Debian's partitioning tools, written with dd and
# reread, give the partitions their tools listed. Each check prints "check NAME: ok" or
# "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "partitions: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev /tmp
M=/lib/modules/$(uname -r)
D=/sys/block/rdisk0

# The nodes of the disk and of the partitions it has now, from their sysfs numbers.
nodes() {
	rm -f /dev/rdisk0*
	for d in $D $D/rdisk0p*; do
		[ -f "$d/dev" ] || continue
		n=$(cat "$d/dev")
		mknod "/dev/$(basename "$d")" b "${n%%:*}" "${n##*:}"
	done
}

# Each "N START SIZE" line of an expectation is partition N of rdisk0 in sysfs, and there is
# no other partition.
matches() {
	want=$(wc -l < "$1")
	got=$(ls -d $D/rdisk0p* 2>/dev/null | wc -l)
	[ "$want" = "$got" ] || { echo "expected $want partitions, sysfs has $got"; ls $D; return 1; }
	while read -r n s z; do
		p=$D/rdisk0p$n
		[ -d "$p" ] || { echo "no rdisk0p$n"; return 1; }
		[ "$(cat $p/start) $(cat $p/size) $(cat $p/partition)" = "$s $z $n" ] ||
			{ echo "rdisk0p$n: start $(cat $p/start) size $(cat $p/size), expected $s $z"; return 1; }
	done < "$1"
}

check insmod insmod $M/rdisk.ko size_kb=32768
dmesg > /tmp/dmesg
check empty_disk_scan has /tmp/dmesg ' rdisk0: unknown partition table'
nodes

# fdisk in sectors: p1 of 2 MiB, an extended partition over the rest, logicals of 1 MiB and
# the remainder. fdisk rereads the table itself when it writes.
printf 'n\np\n1\n\n+2M\nn\ne\n2\n\n\nn\nl\n\n+1M\nn\nl\n\n\nw\n' | fdisk -u /dev/rdisk0 > /tmp/fdisk.out 2>&1
check fdisk_reread sh -c "! grep -q 'rereading partition table failed' /tmp/fdisk.out || { cat /tmp/fdisk.out; false; }"
check blockdev_rereadpt blockdev --rereadpt /dev/rdisk0
dmesg > /tmp/dmesg
check scan_line has /tmp/dmesg ' rdisk0: p1 p2 < p5 p6 >'
# The listing's start and sector count of each partition; the extended one is a stub of two
# sectors over its first record.
fdisk -l -u /dev/rdisk0 | awk '/^\/dev\/rdisk0p/ {
	n = substr($1, length("/dev/rdisk0p") + 1); z = $6; if ($7 == "5" || $8 == "5") z = 2;
	print n, $4, z }' > /tmp/fdisk.expect
check fdisk_listing same 4 "$(wc -l < /tmp/fdisk.expect)"
check fdisk_partitions matches /tmp/fdisk.expect
# A partition lies in its disk's directory: it has its class link but none to the disk.
check partition_links sh -c "[ -L $D/rdisk0p1/subsystem ] && [ ! -e $D/rdisk0p1/device ]"
check proc_partitions has /proc/partitions '^ 254        1       2048 rdisk0p1$'
check proc_partitions_logical has /proc/partitions '^ 254        5       1024 rdisk0p5$'
check diskstats_partition has /proc/diskstats '^ 254       6 rdisk0p6 '
nodes
check partition_size same 1048576 "$(blockdev --getsize64 /dev/rdisk0p5)"
check reread_partition_einval sh -c "! blockdev --rereadpt /dev/rdisk0p1"
check reread_open_ebusy sh -c "exec 3</dev/rdisk0p1; ! blockdev --rereadpt /dev/rdisk0"
check blkpg /bin/blkpg_check /dev/rdisk0 /dev/rdisk0p1
check exclusive_opens /bin/bdev_excl_check /dev/rdisk0 /dev/rdisk0p1 /dev/rdisk0p5

# Images of the tools, gzipped in the image: each written over the disk and reread.
for img in /images/*.img.gz; do
	name=$(basename "$img" .img.gz)
	zcat "$img" | dd of=/dev/rdisk0 bs=65536 conv=notrunc 2>/dev/null
	before=$(dmesg | wc -l)
	blockdev --rereadpt /dev/rdisk0
	dmesg | tail -n +$((before + 1)) > "/tmp/scan_$name"
	check "image_$name" matches "/images/$name.expect"
done
dmesg > /tmp/dmesg
# The small labels' and the dynamic disk's scan lines, each from its own reread.
check acorn_scan has /tmp/scan_acorn '\]  rdisk0: \[ICS\] p1 p2 p3$'
check sgi_scan has /tmp/scan_sgi '\]  rdisk0: p1 p3$'
check sun_scan has /tmp/scan_sun '\]  rdisk0: p1 p2$'
check osf_scan has /tmp/scan_osf '\]  rdisk0: p1 p8$'
check ultrix_scan has /tmp/scan_ultrix '\]  rdisk0: p3$'
check karma_scan has /tmp/scan_karma '\]  rdisk0: p2$'
check mac_scan has /tmp/scan_mac '\]  rdisk0: \[mac\] p1 p2 p3$'
check ldm_scan has /tmp/scan_ldm '\]  rdisk0: \[LDM\] p1 p2$'
# The sub-labels' scan lines: the slices of each label after its parent's name.
check bsd_scan has /tmp/dmesg '\]  p1: <bsd:bad subpartition - ignored$'
check bsd_slices has /tmp/dmesg '\]  p5 p6 >$'
check solaris_scan has /tmp/dmesg '\]  p1: <solaris: \[s0\] p5 \[s2\] p6 >$'
check unixware_scan has /tmp/dmesg '\]  p1: <unixware: p5 p6 >$'
check minix_scan has /tmp/dmesg '\]  p1: <minix: p5 p6 >$'
check past_end_ignored has /tmp/dmesg 'rdisk0: p1 ignored, start 70000 is behind the end of the disk'
check past_end_limited has /tmp/dmesg 'rdisk0: p2 size 10000 exceeds device capacity, limited to end of disk'
check rmmod rmmod rdisk
check gone sh -c "! grep -q rdisk0 /proc/partitions"
# A GPT whose primary header is damaged: its alternate is read only when "gpt" forces it; the
# partitions past the disk's minors then have extended numbers (major 259).
check insmod_ext insmod $M/rdisk.ko size_kb=32768 ext=1
zcat /gpt/gptbad.img.gz | dd of=/dev/rdisk0 bs=65536 conv=notrunc 2>/dev/null
dmesg -c > /dev/null
blockdev --rereadpt /dev/rdisk0
dmesg > /tmp/dmesg
if grep -qw gpt /proc/cmdline; then
	check gpt_alternate has /tmp/dmesg 'Primary GPT is invalid, using alternate GPT\.'
	check gpt_alternate_partitions matches /gpt/gptbad.expect
	check blkext_p15 same 254:15 "$(cat $D/rdisk0p15/dev)"
	check blkext_p16 same 259:0 "$(cat $D/rdisk0p16/dev)"
	check blkext_proc_partitions has /proc/partitions '^ 259        4        512 rdisk0p20$'
	nodes
	check blkext_node_read sh -c "dd if=/dev/rdisk0p20 of=/dev/null bs=1024 count=1 2>/dev/null"
else
	check gpt_primary_only sh -c "! grep -q 'using alternate GPT' /tmp/dmesg"
	check gpt_no_partitions same 0 "$(ls -d $D/rdisk0p* 2>/dev/null | wc -l)"
fi
check rmmod_ext rmmod rdisk
# A disk that reserves no minors is numbered like its extended partitions, and its number is
# free again once the disk is gone.
check insmod_ext_only insmod $M/rdisk.ko size_kb=1024 ext=2
first=$(cat $D/dev)
check ext_only_number sh -c "case $first in 259:*) ;; *) echo \"number $first\"; false ;; esac"
check ext_only_proc_partitions has /proc/partitions "^ 259 +${first#*:} +1024 rdisk0\$"
nodes
check ext_only_node_read sh -c "dd if=/dev/rdisk0 of=/dev/null bs=1024 count=1 2>/dev/null"
check rmmod_ext_only rmmod rdisk
check insmod_ext_again insmod $M/rdisk.ko size_kb=1024 ext=2
check ext_number_reused same "$first" "$(cat $D/dev)"
check rmmod_ext_again rmmod rdisk
# A disk limited to 10 MiB of its 16: the MS-DOS image's p6 runs past the limit, so the scan has
# the driver lift it and reads the table again; p7's record lay past the limit when the image
# was written, so the chain ends at p6, whole.
check insmod_clipped insmod $M/rdisk.ko size_kb=16384 clip_kb=10240
nodes
zcat /images/msdos.img.gz | dd of=/dev/rdisk0 bs=65536 conv=notrunc 2>/dev/null
dmesg -c > /dev/null
check clipped_reread blockdev --rereadpt /dev/rdisk0
dmesg > /tmp/dmesg
check native_capacity has /tmp/dmesg 'rdisk0: p6 size 6144 exceeds device capacity, enabling native capacity$'
check native_size same 32768 "$(cat $D/size)"
head -n 5 /images/msdos.expect > /tmp/clipped.expect
check native_partitions matches /tmp/clipped.expect
# A driver's media-change announcement reaches the hot-plug helper as the disk's change event.
cat > /sbin/hotplug << 'END'
#!/bin/sh
[ "$MEDIA_CHANGE" = 1 ] || exit 0
echo "$ACTION|$DEVPATH|$SUBSYSTEM" > /tmp/media.tmp
mv /tmp/media.tmp /tmp/media.args
END
chmod 755 /sbin/hotplug
echo /sbin/hotplug > /sys/kernel/uevent_helper
echo 1 > /sys/module/rdisk/parameters/media_change
check media_change_event eventually test -e /tmp/media.args
check media_change_args has /tmp/media.args '^change\|/devices/virtual/block/rdisk0\|block$'
echo > /sys/kernel/uevent_helper
check rmmod_clipped rmmod rdisk
echo "partitions: done"
reboot -f
