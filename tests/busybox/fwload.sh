#!/bin/sh
# The firmware loader with BusyBox's mdev as the hot-plug helper: the edu test driver requests
# an image, mdev copies it in from /lib/firmware and the driver reports its size and byte sum;
# a missing image ends the request; the class's timeout file; the request's event names the
# image and the timeout.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
echo "fwload: start"

# The helper records each firmware event's variables, then lets mdev answer it.
cat > /sbin/fwhelper << 'HELPER'
#!/bin/sh
[ -n "$FIRMWARE" ] && echo "FIRMWARE=$FIRMWARE TIMEOUT=$TIMEOUT" >> /tmp/fwevents
exec busybox mdev "$@"
HELPER
chmod 755 /sbin/fwhelper
echo /sbin/fwhelper > /sys/kernel/uevent_helper

check timeout_default same 60 "$(cat /sys/class/firmware/timeout)"
echo -7 > /sys/class/firmware/timeout
check timeout_clamped same 0 "$(cat /sys/class/firmware/timeout)"
echo 30 > /sys/class/firmware/timeout

# 5000 bytes of 'Q' (0x51): two pages, byte sum 0x62e08.
mkdir -p /lib/firmware
head -c 5000 /dev/zero | tr '\000' Q > /lib/firmware/quorv-edu.bin
check loaded insmod $M/pcitest_edu.ko firmware=quorv-edu.bin
rmmod pcitest_edu
check event_vars same "FIRMWARE=quorv-edu.bin TIMEOUT=30" "$(head -n 1 /tmp/fwevents)"
check request_gone same timeout "$(ls /sys/class/firmware)"
check missing insmod $M/pcitest_edu.ko firmware=missing.bin
rmmod pcitest_edu

echo "fwload: done"
reboot -f
