#!/bin/sh
# The framebuffer console as the screen shows it: known text written to tty1 (the foreground
# console) and read back by the harness from a picture of the screen. "fbtest=" on the command
# line adds a step: "rotate" turns the console through /sys/class/graphics/fbcon/rotate (a
# value beyond 3 turning it upright again),
# "rotate_all" through rotate_all, "scroll" writes past the bottom of the screen first,
# "scrollback" does too and then waits for the view (scrolled back by a key the harness types)
# to show the older lines through /dev/vcs.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mkdir -p /dev /proc /sys
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
[ -e /dev/tty1 ] || mknod /dev/tty1 c 4 1
fbcon=/sys/class/graphics/fbcon
step=$(sed -n 's/.*fbtest=\([a-z_]*\).*/\1/p' /proc/cmdline)
echo "fbcon: start"
echo "fbcon: rotate $(cat $fbcon/rotate) cursor_blink $(cat $fbcon/cursor_blink)"
echo 0 > $fbcon/cursor_blink
echo "fbcon: cursor_blink after 0 $(cat $fbcon/cursor_blink)"
case "$step" in
rotate)
	echo 1 > $fbcon/rotate
	echo 7 > $fbcon/rotate  # beyond 3: upright
	echo "fbcon: rotate after 7 $(cat $fbcon/rotate)"
	echo 1 > $fbcon/rotate
	echo "fbcon: rotate now $(cat $fbcon/rotate)" ;;
rotate_all) echo 3 > $fbcon/rotate_all; echo "fbcon: rotate now $(cat $fbcon/rotate)" ;;
scroll|scrollback) i=0; while [ $i -lt 100 ]; do echo "scrolled line $i" > /dev/tty1; i=$((i + 1)); done ;;
esac
printf '\033[?25l' > /dev/tty1
[ "${step#scroll}" != "$step" ] || printf '\033[2J\033[H' > /dev/tty1
printf 'QUORV FRAMEBUFFER CONSOLE\n' > /dev/tty1
printf 'the quick brown fox jumps over the lazy dog 0123456789\n' > /dev/tty1
printf '\033[5;20Hrow five, column twenty\n' > /dev/tty1
echo "fbcon: tty1 size $(stty -F /dev/tty1 size)"
echo "fbcon: written"
if [ "$step" = scrollback ]; then
	[ -e /dev/vcs ] || mknod /dev/vcs c 7 0
	i=0
	while [ $i -lt 120 ] && ! grep -q "scrolled line 31 " /dev/vcs; do sleep 1; i=$((i + 1)); done
	grep -q "scrolled line 31 " /dev/vcs && echo "fbcon: vcs shows the scrolled-back view"
fi
sleep 1000
