#!/bin/sh
# The virtual consoles as programs see them: text and escape sequences written to /dev/tty1
# (the foreground console, shown on the screen the harness reads), /dev/tty0 as the same
# console, a hidden /dev/tty2, and the window size a console tty reports.
export PATH=/bin:/sbin
mkdir -p /dev
mknod /dev/tty0 c 4 0
mknod /dev/tty1 c 4 1
mknod /dev/tty2 c 4 2
printf '\033[2J\033[Hvt: first row\n' > /dev/tty1
printf '\033[5;10Hvt: row 5 column 10\033[1;31m red\033[0m\r\n' > /dev/tty1
printf 'vt: through tty0\n' > /dev/tty0
# A session leader that opens /dev/tty0 gets no controlling terminal from it.
echo "vt: tty0 controls $(setsid sh -c 'exec 3> /dev/tty0; cat /dev/null 2> /dev/null > /dev/tty && echo yes || echo no')"
printf '\033[10;1Habcdef\033[10;3H\033[2P\r\n' > /dev/tty1
printf '\033[12;1Hleft\033[12;1H\033[4hX\033[4l\r\n' > /dev/tty1
printf 'vt: on the hidden console\n' > /dev/tty2
echo "vt: tty1 size $(stty -F /dev/tty1 size)"
echo "vt: tty2 size $(stty -F /dev/tty2 size)"
# The screen devices: console 1's text and cells as the screen has them, text written into
# row 21 through /dev/vcs1, and console 2's cursor moved through its header.
mknod /dev/vcs1 c 7 1
mknod /dev/vcsa1 c 7 129
mknod /dev/vcsa2 c 7 130
echo "vt: vcs1 row 1 '$(head -c 80 /dev/vcs1 | sed 's/ *$//')'"
echo "vt: vcsa1 header$(od -An -tu1 -N4 /dev/vcsa1)"
echo "vt: vcsa1 first cell$(od -An -tx1 -j4 -N2 /dev/vcsa1)"
printf 'VCS' | dd of=/dev/vcs1 bs=1 seek=1600 conv=notrunc 2>/dev/null
printf '\005\003' | dd of=/dev/vcsa2 bs=1 seek=2 conv=notrunc 2>/dev/null
echo "vt: vcsa2 header$(od -An -tu1 -N4 /dev/vcsa2)"
# The display drivers' registry: the boot driver alone, bound, and not to be unbound.
mkdir -p /sys
mount -t sysfs sysfs /sys
echo "vt: vtconsole class [$(ls /sys/class/vtconsole)]"
echo "vt: vtcon0 name '$(cat /sys/class/vtconsole/vtcon0/name)' bind $(cat /sys/class/vtconsole/vtcon0/bind)"
echo 0 > /sys/class/vtconsole/vtcon0/bind
echo "vt: vtcon0 after unbinding $(cat /sys/class/vtconsole/vtcon0/bind)"
echo "vt: written"
sleep 1000
