#!/bin/sh
# The virtio console under QEMU through the test transport: the device's files on the bus
# "virtio", lines and a long burst out through /dev/hvc0, a line and a long burst in from the
# host, a login shell on the line, and the driver unbound and bound again; the rng test driver
# reads bytes through its ring. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "virtio: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
M=/lib/modules/$(uname -r)

check transport_load insmod $M/virtio_pci_legacy.ko
# The device of a virtio type.
of_type() {
	for d in /sys/bus/virtio/devices/*; do
		[ "$(cat $d/device)" = "$1" ] && echo $d
	done
}
v=$(of_type 3)
check device_type same 3 "$(cat $v/device)"
check device_vendor same 6900 "$(cat $v/vendor)"
check device_ready same 0x00000007 "$(cat $v/status)"
check device_features has $v/features '^[01]{32}$'
check device_modalias same virtio:d00000003v00001AF4 "$(cat $v/modalias)"
check device_driver same virtio_console "$(basename "$(readlink $v/driver)")"

[ -e /dev/hvc0 ] || mknod /dev/hvc0 c 229 0
stty -F /dev/hvc0 raw -echo
echo "hello from hvc0" > /dev/hvc0
seq 1 20000 > /dev/hvc0
exec 3< /dev/hvc0
echo "virtio: reading"
read -t 20 line <&3
exec 3<&-
check line_from_host same "ping from host" "$line"

# A burst from the host many times the input buffer and the line's own buffer (the lines of
# seq 1 20000), read whole in raw mode.
n=$(seq 1 20000 | wc -c)
( stty raw -echo && echo "virtio: burst" && head -c $n > /tmp/burst ) < /dev/hvc0 &
check burst_read wait $!
check burst_length same $n "$(wc -c < /tmp/burst)"
check burst_from_host sh -c "seq 1 20000 | cmp -s - /tmp/burst"

# A login shell through getty on the line, its controlling terminal: once it runs, the host
# types a command and exit (getty flushes what came before).
printf '#!/bin/sh\necho "virtio: shell" > /dev/console\nexec /bin/sh -l\n' > /tmp/autologin
chmod +x /tmp/autologin
getty -n -l /tmp/autologin 115200 hvc0 &
check shell_exited wait $!

d=/sys/bus/virtio/drivers/virtio_console
echo $(basename $v) > $d/unbind
check unbound_driver sh -c "! test -e $v/driver"
check unbound_status same 0x00000001 "$(cat $v/status)"
echo $(basename $v) > $d/bind
check rebound_status same 0x00000007 "$(cat $v/status)"
# The terminal made again takes its console slot's line again.
echo "after rebind" > /dev/hvc0

check rng_load insmod $M/virtio_rng_test.ko
check rng_bound same virtio_rng_test "$(basename "$(readlink $(of_type 4)/driver)")"
dmesg > /tmp/dmesg
check rng_bytes has /tmp/dmesg 'virtio_rng_test: request 2: 0, 64 bytes$'
check rng_unload rmmod virtio_rng_test

check transport_unload rmmod virtio_pci_legacy
check device_gone sh -c "! test -e $v"
echo "virtio: done"
reboot -f
