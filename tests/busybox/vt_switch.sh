#!/bin/sh
# Switching consoles as programs do: BusyBox's chvt asks for the second console and waits until
# it shows; the screen the harness reads is then the second console's. openvt and deallocvt
# start and free a third.
export PATH=/bin:/sbin
mkdir -p /dev
mknod /dev/tty0 c 4 0
mknod /dev/tty1 c 4 1
mknod /dev/tty2 c 4 2
printf '\033[2J\033[Hvt: this is the first console\n' > /dev/tty1
printf '\033[2J\033[Hvt: this is the second console\n' > /dev/tty2
chvt 2 < /dev/tty1
echo "vt: chvt returned $?"
# A program on a third console with openvt, then deallocvt frees that console once the program
# is gone, but not the one shown.
mknod /dev/tty3 c 4 3
openvt -c 3 -w -- sh -c 'echo "vt: on the third console"'
echo "vt: openvt returned $?"
deallocvt 3
echo "vt: deallocvt 3 returned $?"
deallocvt 2 2>/dev/null
echo "vt: deallocvt 2 returned $?"
echo "vt: switched"
sleep 1000
