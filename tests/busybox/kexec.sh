#!/bin/sh
# A second kernel through Debian's kexec: the crash area the command line reserved, a capture
# kernel loaded into it and unloaded, loading this build's image with a module and a command
# line of its own, then starting it (the second kernel's first program then speaks). Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
logged() { dmesg | grep -qF -- "$1"; }

echo "kexec: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
check crash_reserved logged "Reserving 64MB of memory at 48MB for crashkernel"
check crash_area has /proc/iomem '^  03000000-06ffffff : Crash kernel$'
check nothing_loaded same 0 "$(cat /sys/kernel/kexec_loaded)"
# The image's own notes, as a loader of a next kernel may read them.
check kernel_notes grep -q Xen /sys/kernel/notes
check load kexec --type=multiboot-x86 -l /boot/corekern --command-line="console=ttyS0 panic=1" --module=/boot/second.cpio.gz
check loaded same 1 "$(cat /sys/kernel/kexec_loaded)"
check unload kexec -u
check unloaded same 0 "$(cat /sys/kernel/kexec_loaded)"
# For a crash: the capture kernel, linked inside the area, loads; this image, linked below it,
# is refused (by kexec itself, before it asks the kernel).
check crash_load kexec -p --type=multiboot-x86 /boot/capture --command-line="console=ttyS0"
check crash_loaded same 1 "$(cat /sys/kernel/kexec_crash_loaded)"
check crash_unload kexec -p -u
check crash_unloaded same 0 "$(cat /sys/kernel/kexec_crash_loaded)"
check crash_outside_refused sh -c '! kexec -p --type=multiboot-x86 /boot/corekern 2>/dev/null'
check crash_outside_unloaded same 0 "$(cat /sys/kernel/kexec_crash_loaded)"
check load_again kexec --type=multiboot-x86 -l /boot/corekern --command-line="console=ttyS0 panic=1" --module=/boot/second.cpio.gz
echo "kexec: starting the second kernel"
kexec -e
echo "kexec: still here"
