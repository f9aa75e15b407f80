#!/bin/sh
# Switching consoles as programs do: BusyBox's chvt asks for the second console and waits until
# it shows; the screen the harness reads is then the second console's.
export PATH=/bin:/sbin
mkdir -p /dev
mknod /dev/tty0 c 4 0
mknod /dev/tty1 c 4 1
mknod /dev/tty2 c 4 2
printf '\033[2J\033[Hvt: this is the first console\n' > /dev/tty1
printf '\033[2J\033[Hvt: this is the second console\n' > /dev/tty2
chvt 2 < /dev/tty1
echo "vt: chvt returned $?"
echo "vt: switched"
sleep 1000
