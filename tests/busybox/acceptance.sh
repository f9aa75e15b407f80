#!/bin/sh
# BusyBox's shell as the first process: each check prints "check NAME: ok" or
# "check NAME: FAIL ..." on the console; the boot test expects every ok line in order.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "acceptance: start"
uname -a
cat /proc/version 2>/dev/null

# File systems.
check mount_proc mount -t proc proc /proc
check mount_sysfs mount -t sysfs sysfs /sys
check sysfs_kernel test -d /sys/kernel
mkdir -p /mnt/small /mnt/big
check mount_tmpfs mount -t tmpfs -o size=1m tmpfs /mnt/small
check mounts_listed has /proc/mounts '^tmpfs /mnt/small tmpfs rw'

ls -l / > /tmp/ls.out
ls -l /bin > /tmp/lsbin.out
check ls_dir has /tmp/ls.out '^drwx.* bin$'
check ls_link has /tmp/lsbin.out '^lrwxrwxrwx .* sh -> /bin/busybox$'

cat /proc/cpuinfo > /tmp/cpuinfo.out
check cpuinfo_processor has /tmp/cpuinfo.out '^processor[[:space:]]+: 0$'
check cpuinfo_model has /tmp/cpuinfo.out '^model name[[:space:]]+: '
check cpuinfo_flags has /tmp/cpuinfo.out '^flags[[:space:]]+: .*fpu'

ps > /tmp/ps.out
check ps_header has /tmp/ps.out '^ *PID +USER +(TIME +)?COMMAND'
check ps_kthread has /tmp/ps.out '\[kthreadd\]'
check ps_init has /tmp/ps.out '^ +1 +root .*/init'

# Writes to a 1 MB tmpfs: up to the limit, then ENOSPC.
dd if=/dev/zero of=/mnt/small/fill bs=4096 count=1000 2> /tmp/dd.err
check tmpfs_enospc has /tmp/dd.err 'No space left on device'
# The file's index pages count against the limit too.
filled=$(wc -c < /mnt/small/fill)
check tmpfs_filled test "$filled" -gt 1000000 -a "$filled" -le 1048576
df /mnt/small > /tmp/df.out
check df_tmpfs has /tmp/df.out '^tmpfs +1024 +1024 +0 +100% /mnt/small$'
rm /mnt/small/fill
df /mnt/small > /tmp/df.out
check df_freed has /tmp/df.out '^tmpfs +1024 +0 +1024 +0% /mnt/small$'

free > /tmp/free.out
check free_mem has /tmp/free.out '^Mem: +[1-9][0-9]* +[0-9]+ +[1-9][0-9]* '
check free_swap has /tmp/free.out '^Swap: +0 +0 +0$'
uptime > /tmp/uptime.out
check uptime has /tmp/uptime.out 'up .*load average: [0-9]+\.[0-9]{2}, [0-9]+\.[0-9]{2}, [0-9]+\.[0-9]{2}$'
dmesg > /tmp/dmesg.out
check dmesg has /tmp/dmesg.out 'Unpacking initramfs\.\.\.'

# The shell's own work: pipelines, redirections, jobs, signals.
check pipeline same "10000 9999 9998 " "$(seq 1 10000 | sort -rn | head -3 | tr '\n' ' ')"
echo first > /tmp/r.out
echo second >> /tmp/r.out
ls /no/such/file 2> /tmp/r.err > /dev/null
check redirect_append same "first second " "$(tr '\n' ' ' < /tmp/r.out)"
check redirect_stderr has /tmp/r.err 'No such file or directory'
(exit 7) &
wait $!
check wait_status same 7 $?
# /proc's link count follows the live processes: forty reaped children leave it where it was.
links=$(stat -c %h /proc)
i=0
while [ $i -lt 40 ]; do sh -c : ; i=$((i + 1)); done
check proc_links_live test $(($(stat -c %h /proc) - links)) -lt 10
sleep 100 &
victim=$!
kill -TERM $victim
wait $victim
check kill_term same 143 $?
check trap same caught "$(sh -c 'trap "echo caught; exit 0" TERM; kill -TERM $$; sleep 5; echo missed')"
# The timer views: a sleeping task's high-resolution timer on its CPU's queue with who armed
# it, every CPU's clock bases and tick device; and a sample of expiries, the sleep's among them.
sleep 5 &
sleeper=$!
sleeper_armed() { grep -qE ", hrtimer_wakeup, S:01, [^,]+, sleep/$sleeper\$" /proc/timer_list; }
check timer_list_sleeper eventually sleeper_armed
cat /proc/timer_list > /tmp/timer_list
kill $sleeper
check timer_list_head same "Timer List Version: v0.5|HRTIMER_MAX_CLOCK_BASES: 2" "$(head -n 2 /tmp/timer_list | tr '\n' '|' | sed 's/|$//')"
check timer_list_bases same $(($(nproc) * 2)) "$(grep -cE '^ clock [01]:$' /tmp/timer_list)"
check timer_list_expiry has /tmp/timer_list '^ # expires at [0-9]+-[0-9]+ nsecs \[in -?[0-9]+ to -?[0-9]+ nsecs\]$'
check timer_list_devices same $(($(nproc) + 1)) "$(grep -c '^Clock Event Device: ' /tmp/timer_list)"
check timer_list_jiffies has /tmp/timer_list '^jiffies: [0-9]+$'
# Each CPU's block follows the line before it after exactly one blank line.
cpu_blocks=$(awk '/^cpu: /{ if (p1 == "" && (p2 ~ /^jiffies: / || p2 ~ /^now at /)) n++ } { p2 = p1; p1 = $0 } END { print n + 0 }' /tmp/timer_list)
check timer_list_cpu_blocks same $(nproc) "$cpu_blocks"
check timer_stats_on sh -c 'echo 1 > /proc/timer_stats'
check timer_stats_two_bytes sh -c '! printf 1 2> /dev/null > /proc/timer_stats'
before=$(date +%s)
sleep 2
after=$(date +%s)
check sleep_date test $((after - before)) -ge 2 -a $((after - before)) -le 5
check timer_stats_off sh -c 'echo 0 > /proc/timer_stats'
cat /proc/timer_stats > /tmp/timer_stats
check timer_stats_head has /tmp/timer_stats '^Timer Stats Version: v0\.2$'
check timer_stats_period has /tmp/timer_stats '^Sample period: [2-9]\.[0-9]{3} s$'
check timer_stats_sleep has /tmp/timer_stats '^ +[0-9]+, +[0-9]+ sleep +[^ ]+ \(hrtimer_wakeup\)$'
check timer_stats_rate has /tmp/timer_stats '^[0-9]+ total events, [0-9]+\.[0-9]{3} events/sec$'
check date_set same 2030-01-02 "$(date -s '2030-01-02 03:04:05' > /dev/null; date +%Y-%m-%d)"
hostname quorv-test
check hostname same quorv-test "$(hostname)"
mkfifo /tmp/fifo
(echo through-the-fifo > /tmp/fifo) &
read line < /tmp/fifo
check fifo same through-the-fifo "$line"
# Local sockets: syslogd reads /dev/log, where logger's message arrives as a datagram.
syslogd -n -O /tmp/messages &
syslog=$!
n=0
while [ ! -S /dev/log ] && [ $n -lt 100 ]; do sleep 0.2; n=$((n + 1)); done
logger -t quorv through-dev-log
n=0
while ! grep -q through-dev-log /tmp/messages 2> /dev/null && [ $n -lt 100 ]; do sleep 0.2; n=$((n + 1)); done
check syslog_logger has /tmp/messages 'quorv: through-dev-log$'
# /proc/net: the namespace's interfaces and its local sockets, syslogd's bound datagram socket among them.
cat /proc/net/dev > /tmp/netdev.out
check proc_net_dev_header has /tmp/netdev.out '^ face \|bytes    packets errs drop fifo frame compressed multicast\|bytes    packets errs drop fifo colls carrier compressed$'
check proc_net_dev_lo has /tmp/netdev.out '^ +lo: *[0-9]+ +[0-9]+ '
cat /proc/net/unix > /tmp/netunix.out
check proc_net_unix_header has /tmp/netunix.out '^Num       RefCount Protocol Flags    Type St Inode Path$'
check proc_net_unix_devlog has /tmp/netunix.out '^[^ ]+: [0-9A-F]{8} 00000000 00000000 0002 01 +[0-9]+ /dev/log$'
# The netlink sockets, the kernel's routing socket (protocol 0, port 0) among them.
cat /proc/net/netlink > /tmp/netlink.out
check proc_net_netlink_header has /tmp/netlink.out '^sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops$'
check proc_net_netlink_rtnl has /tmp/netlink.out '^[^ ]+ 0   0      00000000 0 +'
kill $syslog
wait $syslog
find /proc/self/ > /tmp/find.out
check find_proc_self has /tmp/find.out '^/proc/self/status$'

# 10 MB through tmpfs, compared byte for byte.
check mount_tmpfs_big mount -t tmpfs tmpfs /mnt/big
dd if=/dev/urandom of=/tmp/ten bs=1024 count=10240 2> /dev/null
cp /tmp/ten /mnt/big/ten
check cmp_10mb cmp /tmp/ten /mnt/big/ten
rm /tmp/ten /mnt/big/ten

# sysctl: read, write, read back.
check sysctl_write sysctl -w kernel.hostname=from-sysctl
check sysctl_read same "kernel.hostname = from-sysctl" "$(sysctl kernel.hostname)"
check sysctl_effect same from-sysctl "$(hostname)"

# Keys: root's owner record from boot (two keys counted that nobody made) and the quotas.
check key_users has /proc/key-users '^    0:     3 2/2 0/200 0/20000$'
check keys_sysctl same "kernel.keys.maxkeys = 200" "$(sysctl kernel.keys.maxkeys)"

# The loopback device, registered at boot, in class "net": its settings written as numbers in
# any base, its counters under statistics.
net=/sys/class/net/lo
check net_lo_index same "1 16436 0x8 772" "$(echo $(cat $net/ifindex $net/mtu $net/flags $net/type))"
echo 0x5dc > $net/mtu
check net_lo_mtu_hex same 1500 "$(cat $net/mtu)"
echo 16436 > $net/mtu
echo 0x9 > $net/flags
check net_lo_up same "0x9 1 unknown" "$(echo $(cat $net/flags $net/carrier $net/operstate))"
check net_lo_stats same 0 "$(cat $net/statistics/rx_packets)"
check net_lo_no_digits sh -c "! echo zz > $net/mtu"
# The same device, up since its flags were written, listed over routing netlink.
ip link > /tmp/ip.out
check ip_link_lo has /tmp/ip.out '^1: lo: <LOOPBACK,UP,LOWER_UP> mtu 16436( |$)'
# Down and up again through ip, whose flag ioctls go through a packet socket to the device;
# the loopback device sends without a queue.
ip link set lo down
ip link set lo up
ip link show lo > /tmp/ip.out
check ip_link_set_lo_up has /tmp/ip.out '^1: lo: <LOOPBACK,UP,LOWER_UP> mtu 16436 qdisc noqueue'
# The protocols, the packet handlers and the packet sockets, with their headers; the boot
# registered the netlink, local and packet families.
has_all_families() {
	dmesg > /tmp/families.out
	for f in 16 1 17; do has /tmp/families.out "NET: Registered protocol family $f\$" || return 1; done
}
cat /proc/net/protocols > /tmp/protocols.out
check proc_net_protocols_header has /tmp/protocols.out '^protocol  size sockets  memory press maxhdr  slab module     cl co di ac io in de sh ss gs se re sp bi br ha uh gp em$'
check proc_net_protocols_packet has /tmp/protocols.out '^PACKET +[0-9]+ +0 +-1 +NI +0 +no +kernel '
check proc_net_ptype_header same "Type Device      Function" "$(head -n 1 /proc/net/ptype)"
check net_families has_all_families
check proc_net_packet_header same "sk       RefCnt Type Proto  Iface R Rmem   User   Inode" "$(head -n 1 /proc/net/packet)"

# Bad input.
check urandom sh -c 'head -c 1000000 /dev/urandom > /dev/null'
check nproc_bomb /bin/nproc_bomb
/bin/memhog > /dev/null
check oom_kill same 137 $?
dmesg > /tmp/dmesg.out
check oom_report has /tmp/dmesg.out 'Killed process [0-9]+ \(memhog\)'

# Garbage into every writable sysctl file from a child shell, each value restored at once.
# Each value is read (with a fork) while every file holds a sane value; the writes are the
# shell's own, with no fork, since a garbage value accepted for a limit such as
# kernel.threads-max may stop new tasks until it is restored.
(
	tried=0
	for f in $(find /proc/sys -type f -perm -200); do
		old=$(cat "$f" 2> /dev/null) || continue
		for v in garbage 99999999999999999999 -1 -2147483649 '1 2 3 4 5 6 7 8 9'; do
			echo "$v" 2> /dev/null > "$f"
			echo "$old" 2> /dev/null > "$f"
		done
		tried=$((tried + 1))
	done
	echo "sysctl garbage: $tried files"
	test $tried -gt 20
)
check sysctl_garbage test $? -eq 0
check alive_after_garbage same ok "$(echo ok)"

echo "acceptance: done"
reboot -f
