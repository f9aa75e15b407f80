#!/bin/sh
# Debian's console tools on the framebuffer console: con2fbmap moves console 1 onto the test
# image's second framebuffer (fb1) and back, and setfont loads an 8x8 font from
# console-data that the console then draws with (read back from the screen by the harness).
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mkdir -p /dev /proc /sys /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
[ -e /dev/tty1 ] || mknod /dev/tty1 c 4 1
[ -e /dev/fb0 ] || mknod /dev/fb0 c 29 0
echo "fbtools: start"
echo "fbtools: $(con2fbmap 1)"
con2fbmap 1 1
echo "fbtools: moved: $(con2fbmap 1)"
con2fbmap 1 0
echo "fbtools: back: $(con2fbmap 1)"
echo 0 > /sys/class/graphics/fbcon/cursor_blink
gunzip -c /usr/share/consolefonts/lat2-08.psf.gz > /tmp/lat2-08.psf
setfont -C /dev/tty1 /tmp/lat2-08.psf
echo "fbtools: setfont returned $?"
echo "fbtools: font $(showconsolefont -C /dev/tty1 -i | tr '\n' ' ')"
echo "fbtools: tty1 size $(stty -F /dev/tty1 size)"
printf '\033[?25l\033[2J\033[H' > /dev/tty1
printf 'QUORV FRAMEBUFFER CONSOLE\n' > /dev/tty1
printf 'the quick brown fox jumps over the lazy dog 0123456789\n' > /dev/tty1
echo "fbtools: written"
sleep 1000
