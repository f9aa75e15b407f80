#!/bin/sh
# The virtio console's output rate against the second serial line's, in one boot.
export PATH=/bin:/sbin
cd /
echo "virtio_bench: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
insmod /lib/modules/$(uname -r)/virtio_pci_legacy.ko
/bin/hvc_bench $(sed -n 's/.*hvc_bench=\([0-9]*\).*/\1/p' /proc/cmdline)
echo "virtio_bench: done"
reboot -f
