#!/bin/sh
# Huge pages under BusyBox, on a pool of 8 made at boot ("hugepages=8"): the boot line, the
# counters in /proc/meminfo, sysfs, the vm tunables and Debian's hugeadm; hugetlbfs mounts with
# their options and their refusals; files, huge shared memory and MAP_HUGETLB mappings; surplus
# pages within nr_overcommit_hugepages; the owner's copy-on-write that kills a child; pool
# resizing.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "hugetlb: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
H=/sys/kernel/mm/hugepages/hugepages-2048kB
dmesg > /tmp/dmesg
check registered has /tmp/dmesg 'HugeTLB registered 2 MB page size, pre-allocated 8 pages'
check meminfo_total has /proc/meminfo '^HugePages_Total: +8$'
check meminfo_free has /proc/meminfo '^HugePages_Free: +8$'
check meminfo_rsvd has /proc/meminfo '^HugePages_Rsvd: +0$'
check meminfo_surp has /proc/meminfo '^HugePages_Surp: +0$'
check meminfo_size has /proc/meminfo '^Hugepagesize: +2048 kB$'
check sysfs_nr same 8 "$(cat $H/nr_hugepages)"
check sysfs_free same 8 "$(cat $H/free_hugepages)"
check sysfs_resv same 0 "$(cat $H/resv_hugepages)"
check sysfs_surplus same 0 "$(cat $H/surplus_hugepages)"
check sysctl_nr same 8 "$(cat /proc/sys/vm/nr_hugepages)"
# Debian's hugeadm reads the same counters: minimum, current and maximum of the default size.
hugeadm --pool-list > /tmp/pools 2>&1
check hugeadm_header has /tmp/pools '^ +Size +Minimum +Current +Maximum +Default$'
check hugeadm_pool has /tmp/pools '^ +2097152 +8 +8 +8 +\*$'
check kpageflags_huge hugetlb_check -frames 8

# Refused options, each with its message.
mkdir -p /mnt/huge
check bad_option sh -c "! mount -t hugetlbfs -o bogus=1 none /mnt/huge 2>/dev/null"
check bad_value sh -c "! mount -t hugetlbfs -o size=abc none /mnt/huge 2>/dev/null"
check bad_pagesize sh -c "! mount -t hugetlbfs -o pagesize=4M none /mnt/huge 2>/dev/null"
dmesg > /tmp/dmesg
check bad_option_message has /tmp/dmesg 'hugetlbfs: Bad mount option: "bogus=1"'
check bad_value_message has /tmp/dmesg "hugetlbfs: Bad value 'abc' for mount option 'size=abc'"
check bad_pagesize_message has /tmp/dmesg 'hugetlbfs: Unsupported page size 4 MB'

# Half the pool, four inodes (the root is one).
check mount mount -t hugetlbfs -o size=50%,nr_inodes=4,pagesize=2M none /mnt/huge
check mount_options has /proc/mounts ' /mnt/huge hugetlbfs .*size=50%,nr_inodes=4,pagesize=2M'
check statfs same "4 4 4 3" "$(stat -f -c '%b %f %c %d' /mnt/huge)"
check file_cases hugetlb_check /mnt/huge
check pages_back same 8 "$(cat $H/free_hugepages)"
check quota_back same "4 4 4 3" "$(stat -f -c '%b %f %c %d' /mnt/huge)"
check three_files sh -c "touch /mnt/huge/a /mnt/huge/b /mnt/huge/c"
check inode_limit sh -c "! touch /mnt/huge/d 2>/dev/null"
rm -f /mnt/huge/a /mnt/huge/b /mnt/huge/c
check umount umount /mnt/huge
# A limit below one huge page: no mapping fits.
check tiny_mount mount -t hugetlbfs -o size=1M none /mnt/huge
check nomem hugetlb_check -nomem /mnt/huge
umount /mnt/huge

check shm hugetlb_check -shm
check anon hugetlb_check -anon
check all_back same 8 "$(cat $H/free_hugepages)"

# Surplus pages within nr_overcommit_hugepages.
check no_surplus_allowed same "map: ENOMEM" "$(hugetlb_check -map 10 | head -1)"
echo 2 > $H/nr_overcommit_hugepages
check overcommit_sysctl same 2 "$(cat /proc/sys/vm/nr_overcommit_hugepages)"
check surplus_used same "surplus 2" "$(hugetlb_check -map 10 | head -1)"
check surplus_gone same 0 "$(cat $H/surplus_hugepages)"
check beyond_overcommit same "map: ENOMEM" "$(hugetlb_check -map 11 | head -1)"
echo 0 > $H/nr_overcommit_hugepages

# The owner's copy-on-write with an empty pool takes the page from its child.
check fork_kill hugetlb_check -fork 8
dmesg > /tmp/dmesg
check kill_message has /tmp/dmesg 'PID [0-9]+ killed due to inadequate hugepage pool'

# Resizing: the sysctl and the attribute; garbage changes nothing.
echo 4 > /proc/sys/vm/nr_hugepages
check shrunk same 4 "$(cat $H/nr_hugepages)"
check garbage_refused sh -c "! echo abc > $H/nr_hugepages 2>/dev/null"
check unchanged same 4 "$(cat $H/nr_hugepages)"
echo 6 > $H/nr_hugepages
check grown has /proc/meminfo '^HugePages_Total: +6$'

# A page counted below its CPU's fold threshold still reaches /proc/vmstat: each CPU folds its
# counter deltas about once a second.
mkdir -p /shm
mount -t tmpfs tmpfs /shm
before=$(sed -n 's/^nr_shmem //p' /proc/vmstat)
dd if=/dev/zero of=/shm/page bs=4096 count=1 2>/dev/null
check vmstat_folded eventually sh -c "[ \$(sed -n 's/^nr_shmem //p' /proc/vmstat) -gt $before ]"
echo "hugetlb: done"
reboot -f
