#!/bin/sh
# The slab's checks and its sysfs tree: a module overruns an object of a cache the boot option
# red-zones and frees another twice (reported, repaired, not freed); /sys/kernel/slab holds a
# directory per cache and links for merged names, the call-site files, validation, the layout
# switches while a cache is empty or not, shrinking; SysRq m lists the top caches.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "slab: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
S=/sys/kernel/slab
dmesg > /tmp/dmesg
check unknown_letter has /tmp/dmesg "slub_debug option 'q' unknown. skipped"
dmesg -c > /dev/null
check insmod insmod $M/modtest_slub.ko
dmesg -c > /tmp/dmesg
check redzone_bug has /tmp/dmesg 'BUG modtest_redzone: Redzone overwritten'
check redzone_info has /tmp/dmesg 'INFO: 0x[0-9a-f]+-0x[0-9a-f]+. First byte 0x12 instead of 0xcc'
check redzone_fix has /tmp/dmesg 'FIX modtest_redzone: Restoring 0x[0-9a-f]+-0x[0-9a-f]+=0xcc'
check double_free has /tmp/dmesg 'BUG modtest_redzone: Object already free'
check not_freed has /tmp/dmesg 'FIX modtest_redzone: Object at 0x[0-9a-f]+ not freed'

# The option's letters F and Z for the caches named modtest_*, and nothing more; others
# keep their own flags.
check sanity_checks same 1 "$(cat $S/modtest_redzone/sanity_checks)"
check red_zone same 1 "$(cat $S/modtest_redzone/red_zone)"
check no_poison same 0 "$(cat $S/modtest_redzone/poison)"
check store_user_own same 1 "$(cat $S/modtest_users/store_user)"
check others_plain same 0 "$(cat $S/dentry/red_zone)"
check object_size same 100 "$(cat $S/modtest_users/object_size)"
check aliases same 0 "$(cat $S/modtest_users/aliases)"
check ctor has $S/modtest_empty/ctor 'empty_ctor.*\[modtest_slub\]'
check slabinfo has /proc/slabinfo '^modtest_users '

# A mergeable cache is a link to a directory named after its flags and size.
check merged_link same ":t-0000064" "$(readlink $S/kmalloc-64 | sed 's,.*/,,')"
check merged_dir test -d $S/:t-0000064

check alloc_calls has $S/modtest_users/alloc_calls '^ +2 keep_object\+0x[0-9a-f]+/0x[0-9a-f]+ \[modtest_slub\] age=[0-9]+(/[0-9]+/[0-9]+)? pid=[0-9]+$'
check free_calls has $S/modtest_users/free_calls '^ +2 <not-available> '
# Without recorded users the call-site files fail as files without a show routine, with EIO.
check calls_need_users sh -c "! cat $S/kmalloc-64/alloc_calls 2>/tmp/err && grep -q 'Input/output error' /tmp/err"
check validate sh -c "echo 1 > $S/modtest_users/validate && echo 1 > $S/modtest_redzone/validate"
# Validation gave the CPU slabs back: the objects counted are those in use.
check objects same 2 "$(cat $S/modtest_users/objects)"
check objects_partial same 2 "$(cat $S/modtest_users/objects_partial)"
check validate_needs_1 sh -c "! echo 0 > $S/modtest_users/validate 2>/dev/null"
check red_zone_busy sh -c "! echo 1 > $S/modtest_users/red_zone 2>/dev/null"
# The empty cache's red zone goes and comes back, its slots shrinking and growing.
before=$(cat $S/modtest_empty/slab_size)
check red_zone_off sh -c "echo 0 > $S/modtest_empty/red_zone"
check red_zone_shrinks test "$(cat $S/modtest_empty/slab_size)" -lt "$before"
check red_zone_on sh -c "echo 1 > $S/modtest_empty/red_zone"
check red_zone_grows same "$before" "$(cat $S/modtest_empty/slab_size)"
check shrink sh -c "echo 1 > $S/modtest_users/shrink"
dmesg -c > /tmp/dmesg
check validate_quiet hasnt /tmp/dmesg 'SLUB|BUG'

echo m > /proc/sysrq-trigger
dmesg -c > /tmp/dmesg
check top_caches has /tmp/dmesg 'Top 10 caches:'
check top_lines same 10 "$(grep -cE ': size +[0-9]+ objsize +[0-9]+$' /tmp/dmesg)"

check rmmod rmmod modtest_slub
check removed test ! -e $S/modtest_users
echo "slab: done"
reboot -f
