#!/bin/sh
# The boot display's framebuffer under BusyBox: /proc/fb, the class files of fb0, Debian's fbset
# reading the mode back, and /dev/fb0 read and written at its edges. Booted with "vga=" at
# 1024x768, 32 bits per pixel.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
fb=/sys/class/graphics/fb0
[ -e /dev/fb0 ] || mknod /dev/fb0 c 29 0
echo "fb: start"

check fb_proc has /proc/fb '^0 VESA VGA$'
check fb_name same "VESA VGA" "$(cat $fb/name)"
check fb_stride same 4096 "$(cat $fb/stride)"
check fb_bits_per_pixel same 32 "$(cat $fb/bits_per_pixel)"
check fb_virtual_size same 1024,768 "$(cat $fb/virtual_size)"
check fb_modes has $fb/modes '^U:1024x768p-[0-9]+$'
check fb_mode_unset same "" "$(cat $fb/mode)"
check fb_dev same 29:0 "$(cat $fb/dev)"

fbset -i > /tmp/fbset.out 2>&1
check fbset_geometry has /tmp/fbset.out 'geometry 1024 768 1024 768 32'
check fbset_name has /tmp/fbset.out 'Name +: VESA VGA'
check fbset_line_length has /tmp/fbset.out 'LineLength +: 4096'
check fbset_visual has /tmp/fbset.out 'Visual +: TRUECOLOR'

# A pattern written into the second line of pixels reads back the same.
printf 'quorv-fb' | dd of=/dev/fb0 bs=1 seek=4096 conv=notrunc 2>/dev/null
check fb_write_read_back same quorv-fb "$(dd if=/dev/fb0 bs=1 skip=4096 count=8 2>/dev/null)"
# The memory mapped ends at 6 MiB (two screens): at the end no room, past it too large.
size=$((6 * 1024 * 1024))
dd if=/dev/zero of=/dev/fb0 bs=4 seek=$((size / 4)) count=1 2>/tmp/dd.end
check fb_write_at_end_enospc has /tmp/dd.end 'No space left on device'
dd if=/dev/zero of=/dev/fb0 bs=4 seek=$((size / 4 + 1)) count=1 2>/tmp/dd.past
check fb_write_past_end_efbig has /tmp/dd.past 'File too large'
check fb_read_at_end_empty same 0 "$(dd if=/dev/fb0 bs=4 skip=$((size / 4)) count=1 2>/dev/null | wc -c)"

echo "fb: done"
reboot -f
