#!/bin/sh
# The pseudo-terminal checks with BusyBox's shell at hand for the slave side.
export PATH=/bin:/sbin
mount -t proc proc /proc
/bin/pty_check
echo "pty_check: exit $?"
reboot -f
