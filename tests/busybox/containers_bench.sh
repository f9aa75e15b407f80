#!/bin/sh
# The containers benchmark, in one boot: a container's whole life (create, start, stop and
# destroy), and fork+exec+exit+wait of a static program inside container 101 against the same
# on the host, in alternating runs. Figures only: no time is checked.
export PATH=/bin:/sbin
cd /

echo "containers bench: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
insmod $M/zqdev.ko && insmod $M/vemgmt.ko || echo "containers bench: FAIL modules"
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /ve
mount -t tmpfs tmpfs /ve
r=/ve/101
mkdir -p $r/bin $r/sbin $r/proc $r/sys $r/tmp $r/dev/pts
cp /bin/busybox /bin/ve_probe $r/bin/
for a in sh sleep; do ln -s busybox $r/bin/$a; done
printf '#!/bin/sh\nexec sleep 100000\n' > $r/sbin/init
chmod 755 $r/sbin/init

# Shows a count of cycles as a ratio with two decimals: ratio A B is A/B.
ratio() { r=$(($1 * 100 / $2)); printf '%d.%02d' $((r / 100)) $((r % 100)); }

life=$(vectl bench 102 /ve/101 ct102 /sbin/init 20) || echo "containers bench: FAIL bench"
echo "containers bench: create+start+stop+destroy of a container: $life cycles"

vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init || echo "containers bench: FAIL start"
host=0
ve=0
for i in 1 2 3 4; do
	h=$(ve_probe forkexec 50) && v=$(vectl enter 101 /bin/ve_probe forkexec 50) ||
		echo "containers bench: FAIL forkexec"
	host=$((host + h))
	ve=$((ve + v))
done
echo "containers bench: fork+exec+exit+wait of a static program: host $((host / 4)) cycles, in 101 $((ve / 4)) cycles, ratio $(ratio $ve $host)"
vectl stop 101 && vectl destroy 101 || echo "containers bench: FAIL stop"
echo "containers bench: done"
reboot -f
