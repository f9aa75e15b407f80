#!/bin/sh
# The capture kernel's first program: the dead kernel's core header and notes read through
# /dev/mem into a core file, which Debian's readelf then lists. Then the machine restarts.
export PATH=/bin:/sbin
cd /

mount -t proc proc /proc
mknod /dev/mem c 1 1
echo "capture: started"
if vmcore_notes /tmp/notes.core; then
	readelf -n /tmp/notes.core
	echo "capture: done"
fi
reboot -f
