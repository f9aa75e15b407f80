#!/bin/sh
# The braille console on the second serial port ("console=brl,ttyS1"): text written to the
# foreground console shows on the terminal's mini console; Insert (typed by the harness)
# switches to review mode at the cursor, Right moves the window to the row's second half,
# and Insert again goes back. The serial driver's one console is the braille one, so the
# kernel's log goes nowhere the harness reads: the script reports on the first port itself.
export PATH=/bin:/sbin
mkdir -p /dev
[ -e /dev/tty1 ] || mknod /dev/tty1 c 4 1
[ -e /dev/ttyS0 ] || mknod /dev/ttyS0 c 4 64
exec > /dev/ttyS0 2>&1
echo "braille: start"
# The console's first update clears the mini console.
printf '\n' > /dev/tty1
printf 'braille: hello' > /dev/tty1
printf '\033[2J\033[Hreview row\033[1;41Hsecond half\033[1;1H' > /dev/tty1
sleep 1
echo "braille: insert"
sleep 2
echo "braille: right"
sleep 2
echo "braille: back"
sleep 2
echo "braille: done"
reboot -f
