#!/bin/sh
# Keys typed on the PC keyboard reach the foreground console's tty as text, and Alt+F2 brings
# the second console to the screen: the whole path from the controller's interrupt through the
# keyboard handler to the line discipline and the console switch.
export PATH=/bin:/sbin
mkdir -p /dev
mknod /dev/tty0 c 4 0
mknod /dev/tty1 c 4 1
mknod /dev/tty2 c 4 2
printf '\033[2J\033[Hvt: this is the first console\n' > /dev/tty1
printf '\033[2J\033[Hvt: this is the second console\n' > /dev/tty2
# Opened before the prompt, so no key is typed at a console nobody reads.
exec 3< /dev/tty1
echo "vt: waiting for keys"
read -r line <&3
echo "vt: read '$line'"
echo "vt: waiting for the switch"
# The switch is the console work's, soon after the key; the harness reads the screen after.
sleep 3
echo "vt: switched"
sleep 1000
