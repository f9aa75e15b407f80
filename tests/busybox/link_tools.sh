#!/bin/sh
# Link tools on a running machine: Debian's ethtool on lo and on the network board (settings,
# offloads read and set, setters refused to an unprivileged user, a driver without operations
# refused), wireless-tools' iwconfig and /proc/net/wireless with no wireless device, a DCB get
# request for eth0 from the host and from container 101, and a dummy device moved into the
# container by the pid of its init. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
as_user() { su -s /bin/sh user -c "$*"; }

echo "link_tools: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
check board_up sh -c "insmod $M/ringlan.ko && insmod $M/ringlan_board.ko"
check eth0_up ip link set eth0 up

# ethtool on lo: its settings and offloads, one set and read back.
ethtool lo > /tmp/out 2>&1
check lo_link has /tmp/out 'Link detected: yes'
ethtool -k lo > /tmp/out 2>&1
check lo_csum has /tmp/out '^tx-checksumming: on'
check lo_sg has /tmp/out '^scatter-gather: on'
check lo_tso_on has /tmp/out '^tcp-segmentation-offload: on'
check lo_tso_set ethtool -K lo tso off
ethtool -k lo > /tmp/out 2>&1
check lo_tso_off has /tmp/out '^tcp-segmentation-offload: off'
# An unprivileged user reads, but may not set.
as_user /bin/ethtool -k lo > /tmp/out 2>&1
check user_reads has /tmp/out '^scatter-gather: on'
as_user /bin/ethtool -K lo tso on > /tmp/out 2>&1
check user_set_refused has /tmp/out 'Operation not permitted'
ethtool -k lo > /tmp/out 2>&1
check lo_tso_kept has /tmp/out '^tcp-segmentation-offload: off'
# The board's driver has no ethtool operations.
check eth0_info_refused sh -c "! /bin/ethtool -i eth0 > /tmp/out 2>&1"
check eth0_info_error has /tmp/out 'Operation not supported'

# No wireless device: iwconfig says so for each interface; the statistics file has its header.
iwconfig > /tmp/out 2>&1
check iw_lo has /tmp/out '^lo +no wireless extensions\.$'
check iw_eth0 has /tmp/out '^eth0 +no wireless extensions\.$'
iwconfig eth0 > /tmp/out 2>&1
check iw_eth0_alone has /tmp/out '^eth0 +no wireless extensions\.$'
cp /proc/net/wireless /tmp/wireless
check wireless_lines same 2 "$(wc -l < /tmp/wireless)"
check wireless_head1 has /tmp/wireless '^Inter-\| sta-\|   Quality        \|   Discarded packets               \| Missed \| WE$'
check wireless_head2 has /tmp/wireless '^ face \| tus \| link level noise \|  nwid  crypt   frag  retry   misc \| beacon \| 22$'

# DCB: eth0 has no DCB operations.
check dcb_host same -22 "$(nl_listen dcb eth0)"

# Container 101, which asks the same; then a dummy device moved into it by its init's pid.
insmod $M/zqdev.ko && insmod $M/vemgmt.ko
mknod -m 600 /dev/zqctl c 126 0
mkdir -p /ve
mount -t tmpfs tmpfs /ve
r=/ve/101
mkdir -p $r/bin $r/sbin $r/proc $r/sys $r/tmp $r/dev
cp /bin/busybox /bin/nl_listen $r/bin/
for a in sh ip cat sleep; do ln -s busybox $r/bin/$a; done
printf '#!/bin/sh\nexec sleep 100000\n' > $r/sbin/init
chmod 755 $r/sbin/init
check ve_start sh -c 'vectl create 101 /ve/101 ct101 && vectl start 101 /sbin/init'
check dcb_ve same -22 "$(vectl enter 101 /bin/nl_listen dcb eth0)"

check dummy_insmod insmod $M/dummy.ko
check dummy_host ip link show dummy0
pid=
for s in /proc/[0-9]*/status; do
	grep -q "^envID:	101$" $s && pid=$(sed -n 's/^Pid:	//p' $s) && break
done
check ve_pid test -n "$pid"
check dummy_moved /usr/local/sbin/ip link set dummy0 netns $pid
check dummy_gone_host sh -c "! ip link show dummy0 2>/dev/null"
vectl enter 101 /bin/ip link > /tmp/out 2>&1
check dummy_in_ve has /tmp/out 'dummy0'
# The stop tears the container's network namespace down before it returns: dummy0, whose kind
# can delete it, is deleted there, and the host gets no device back.
ls /sys/class/net > /tmp/host_devs
check ve_stop vectl stop 101
check dummy_deleted_with_ve same "$(cat /tmp/host_devs)" "$(ls /sys/class/net)"

echo "link_tools: done"
reboot -f
