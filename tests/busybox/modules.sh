#!/bin/sh
# Modules under BusyBox: insmod with parameters, lsmod, modinfo, rmmod, the holders of an
# export, and the files the loader refuses; each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# fails_with TEXT CMD...: CMD fails and says TEXT.
fails_with() {
	want=$1
	shift
	if "$@" > /tmp/out 2>&1; then echo "succeeded: $*"; return 1; fi
	has /tmp/out "$want"
}

echo "modules: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
# The module trace events record from here on: loads, frees, references and requests.
mount -t debugfs none /sys/kernel/debug
echo module: > /sys/kernel/debug/tracing/set_event
M=/lib/modules/$(uname -r)
# The module loader program the kernel runs for a module request.
[ -e /sbin/modprobe ] || ln -s /bin/busybox /sbin/modprobe
tainted() { [ $(( $(cat /proc/sys/kernel/tainted) & $1 )) -ne 0 ]; }

# Without version magic a module loads, forced: the kernel says so once and both are tainted.
check novermagic insmod $M/modtest_novermagic.ko
dmesg > /tmp/dmesg
check novermagic_tainted has /tmp/dmesg 'modtest_novermagic: bad vermagic: kernel tainted\.'
check novermagic_flag has /proc/modules '^modtest_novermagic [0-9]+ 0 - Live 0x[0-9a-f]+ \(F\)$'
check taint_forced tainted 2
check novermagic_rmmod rmmod modtest_novermagic

# A module that exports carries the checksums of its exports: it loads unforced.
check insmod_params insmod $M/modtest_export.ko count=7 label=hello verbose=1 values=1,2,3
dmesg > /tmp/dmesg
check export_params has /tmp/dmesg 'modtest_export: count=7 label=hello verbose=1 values=3 sum=6'
check proc_modules_line has /proc/modules '^modtest_export [0-9]+ 0 - Live 0x[0-9a-f]+$'
lsmod > /tmp/lsmod
check lsmod_lists has /tmp/lsmod '^modtest_export +[0-9]+ +0 *$'
check sysfs_count same 7 "$(cat /sys/module/modtest_export/parameters/count)"
check sysfs_label same hello "$(cat /sys/module/modtest_export/parameters/label)"
check sysfs_array same 1,2,3 "$(cat /sys/module/modtest_export/parameters/values)"
echo 9 > /sys/module/modtest_export/parameters/count
check sysfs_set same 9 "$(cat /sys/module/modtest_export/parameters/count)"
check sysfs_initstate same live "$(cat /sys/module/modtest_export/initstate)"
check sysfs_refcnt same 0 "$(cat /sys/module/modtest_export/refcnt)"
check sysfs_section has /sys/module/modtest_export/sections/.text '^0x[0-9a-f]+$'
check sysfs_note_section has /sys/module/modtest_export/sections/.note.modtest '^0x[0-9a-f]+$'
check sysfs_note_size same 32 "$(wc -c < /sys/module/modtest_export/notes/.note.modtest)"
check sysfs_note_bytes same modtest.quorv-notes "$(tail -c 20 /sys/module/modtest_export/notes/.note.modtest | tr '\0' . | head -c 19)"
# depmod lists each module with the modules it depends on; modinfo and modprobe read the list.
depmod
check depmod_deps has $M/modules.dep 'modtest_import.ko: .*modtest_export.ko'
modinfo $M/modtest_export.ko > /tmp/modinfo
check modinfo_description has /tmp/modinfo 'description: +exports a function and data'
check modinfo_vermagic has /tmp/modinfo "vermagic: +$(uname -r) SMP"
# A module's parameters, each with its description.
modinfo dummy > /tmp/modinfo
check modinfo_parm has /tmp/modinfo '^parm: +numdummies:Number of dummy pseudo devices$'
check kallsyms_module has /proc/kallsyms ' [tT] modtest_add	\[modtest_export\]$'

check insmod_import insmod $M/modtest_import.ko
dmesg > /tmp/dmesg
check import_called has /tmp/dmesg 'modtest_import: 2\+3=5 counter=1'
check holders_link test -e /sys/module/modtest_export/holders/modtest_import
check import_symbol_by_name hasnt /tmp/dmesg 'modtest_import: modtest_add at'
# A module built against another declaration of modtest_add is refused and holds nothing.
check crc_refused fails_with 'unknown symbol|No such file' insmod $M/modtest_changed.ko
dmesg > /tmp/dmesg
check crc_message has /tmp/dmesg 'modtest_changed: disagrees about version of symbol modtest_add'
check crc_not_loaded hasnt /proc/modules '^modtest_changed '
check proc_modules_users has /proc/modules '^modtest_export [0-9]+ 1 modtest_import, Live '
lsmod > /tmp/lsmod
check lsmod_used_by has /tmp/lsmod '^modtest_export +[0-9]+ +1 +modtest_import'
check rmmod_in_use fails_with 'temporarily unavailable' rmmod modtest_export
check rmmod_import rmmod modtest_import
check rmmod_export rmmod modtest_export
dmesg > /tmp/dmesg
check export_exit has /tmp/dmesg 'modtest_export: exit after 1 calls'
check all_gone same "" "$(cat /proc/modules)"
check sysfs_gone test ! -e /sys/module/modtest_export

# modprobe loads what a module depends on first, and takes both out again with -r.
check modprobe_deps modprobe modtest_import
check modprobe_dep_first has /proc/modules '^modtest_export [0-9]+ 1 modtest_import, Live '
check modprobe_remove modprobe -r modtest_import
check modprobe_gone same "" "$(cat /proc/modules)"

# A module using the image's calls for drivers of every kind loads: their checksums agree.
check drivers_insmod insmod $M/modtest_drivers.ko
dmesg > /tmp/dmesg
check drivers_linked has /tmp/dmesg 'modtest_drivers: 32 symbols linked'
check drivers_rmmod rmmod modtest_drivers

# A small character driver: a misc device and a range with its own cdev, each read back whole,
# in part, and gone with the module.
check chardev_insmod insmod $M/modtest_chardev.ko
misc=$(cat /sys/class/misc/modtest_chardev/dev)
mknod /tmp/chardev_misc c ${misc%:*} ${misc#*:}
check chardev_misc_read same "modtest_chardev: misc" "$(cat /tmp/chardev_misc)"
check chardev_misc_part same "modte" "$(head -c 5 /tmp/chardev_misc)"
major=$(sed -n 's/^ *\([0-9]*\) modtest_chardev$/\1/p' /proc/devices)
mknod /tmp/chardev_cdev c $major 0
check chardev_cdev_read same "modtest_chardev: cdev" "$(cat /tmp/chardev_cdev)"
check chardev_root_module same /sys/module/modtest_chardev "$(readlink -f /sys/devices/modtest_chardev/module)"
check chardev_misc_below_root test -d /sys/devices/modtest_chardev/misc/modtest_chardev
check chardev_rmmod rmmod modtest_chardev
check chardev_misc_gone fails_with 'No such device' cat /tmp/chardev_misc
check chardev_cdev_gone fails_with 'No such device' cat /tmp/chardev_cdev
check chardev_root_gone test ! -e /sys/devices/modtest_chardev

# The page cache's interface from a module: its own checks fail the load when an answer is wrong.
check pagecache_insmod insmod $M/modtest_pagecache.ko
check pagecache_rmmod rmmod modtest_pagecache

check initfail fails_with 'No such device' insmod $M/modtest_initfail.ko
check initfail_gone same "" "$(cat /proc/modules)"

check noexit insmod $M/modtest_noexit.ko
check noexit_permanent has /proc/modules '^modtest_noexit [0-9]+ 0 \[permanent\], Live '
check noexit_busy fails_with 'busy' rmmod modtest_noexit
check noexit_forced rmmod -f modtest_noexit
check taint_forced_rmmod tainted 8
check noexit_gone same "" "$(cat /proc/modules)"

check vermagic_refused fails_with 'invalid module format|Exec format' insmod $M/modtest_vermagic.ko
dmesg > /tmp/dmesg
check vermagic_message has /tmp/dmesg "modtest_vermagic: version magic '9.9 other' should be '$(uname -r) SMP"
check unknown_refused fails_with 'unknown symbol|No such file' insmod $M/modtest_unknown.ko
dmesg > /tmp/dmesg
check unknown_message has /tmp/dmesg 'modtest_unknown: Unknown symbol modtest_missing'
check duplicate_refused fails_with 'invalid module format|Exec format' insmod $M/modtest_duplicate.ko
dmesg > /tmp/dmesg
check duplicate_message has /tmp/dmesg 'modtest_duplicate: exports duplicate symbol module_layout \(owned by kernel\)'
# Every cut of a module file is refused with an error, none oopses.
size=$(wc -c < $M/modtest_export.ko)
cut_ok=yes
for n in 51 52 100 300 $((size / 4)) $((size / 2)) $((size * 3 / 4)) $((size - 40)) $((size - 1)); do
	head -c $n $M/modtest_export.ko > /tmp/t.ko
	if insmod /tmp/t.ko 2> /tmp/out; then cut_ok="loaded at $n"; break; fi
	grep -Eq 'invalid module format|Exec format|Invalid argument' /tmp/out || { cut_ok="at $n: $(cat /tmp/out)"; break; }
done
check truncated_refused same yes "$cut_ok"
check refused_none same "" "$(cat /proc/modules)"
# Copies lying in one field each (the offsets and sizes, names and indexes the file gives):
# every one refused with an error, none oopses, nothing loads.
mkdir /tmp/lying
tar -xf /lying.tar -C /tmp/lying
lie_ok=yes
for f in /tmp/lying/*.ko; do
	if insmod $f 2> /tmp/out; then lie_ok="$f loaded"; rmmod modtest_export; break; fi
	grep -Eq 'invalid module format|Exec format|Invalid argument|unknown symbol|No such file|Out of memory' /tmp/out ||
		{ lie_ok="$f: $(cat /tmp/out)"; break; }
done
check lying_refused same yes "$lie_ok"
check lying_none same "" "$(cat /proc/modules)"

# A device whose open fails, opened again and again: every failed open gives back what it
# took, so the module's count stays 0 and it still unloads.
check openfail_insmod insmod $M/modtest_openfail.ko
mknod /dev/openfail c $(awk '$2 == "modtest_openfail" { print $1 }' /proc/devices) 0
openfail_all() { for i in 1 2 3 4 5 6 7 8; do fails_with 'Input/output error' cat /dev/openfail || return 1; done; }
check openfail_opens openfail_all
check openfail_refcnt same 0 "$(cat /sys/module/modtest_openfail/refcnt)"
check openfail_rmmod rmmod modtest_openfail
rm /dev/openfail

# A tasklet timer's callback runs in softirq context, also once the CPU's timers run in high
# resolution from the timer interrupt itself.
T=/sys/module/modtest_hrtimer/parameters
check hrtimer_insmod insmod $M/modtest_hrtimer.ko
echo 1 > $T/fire
hrtimer_fired() { [ "$(cat $T/context)" != none ]; }
check hrtimer_fired eventually hrtimer_fired
check hrtimer_softirq same softirq "$(cat $T/context)"
check hrtimer_rmmod rmmod modtest_hrtimer

# An expedited grace period is the scheduler's: the CPU's migration thread runs to pass it.
check expedite_insmod insmod $M/modtest_expedite.ko
seen=$(wc -l < /sys/kernel/debug/tracing/trace)
echo sched:sched_switch > /sys/kernel/debug/tracing/set_event
echo 1 > /sys/module/modtest_expedite/parameters/expedite
echo module: > /sys/kernel/debug/tracing/set_event
tail -n +$((seen + 1)) /sys/kernel/debug/tracing/trace > /tmp/expedite_trace
check expedite_migration_ran has /tmp/expedite_trace 'sched_switch: task .* ==> migration/0:[0-9]+ '
check expedite_rmmod rmmod modtest_expedite

# A module on the notifier chain sees another come, go live and go. That one holds itself
# until told to let go; meanwhile its own exception table answers a bad user address, and it
# asks for a module, which the module loader program loads.
check notify_insmod insmod $M/modtest_notify.ko
check hold_insmod insmod $M/modtest_hold.ko
dmesg > /tmp/dmesg
check notify_coming has /tmp/dmesg 'modtest_notify: modtest_hold COMING'
check notify_live has /tmp/dmesg 'modtest_notify: modtest_hold LIVE'
check hold_refcnt same 1 "$(cat /sys/module/modtest_hold/refcnt)"
check hold_busy fails_with 'temporarily unavailable' rmmod modtest_hold
check hold_still_live has /proc/modules '^modtest_hold [0-9]+ 1 - Live '
check extable_efault fails_with 'Bad address' sh -c 'echo 16 > /sys/module/modtest_hold/parameters/peek'
echo modtest_export > /sys/module/modtest_hold/parameters/request
dmesg > /tmp/dmesg
check request_module has /tmp/dmesg 'modtest_hold: request modtest_export: 0'
check request_loaded has /proc/modules '^modtest_export '
rmmod modtest_export
echo 1 > /sys/module/modtest_hold/parameters/release
check hold_released rmmod modtest_hold
dmesg > /tmp/dmesg
check notify_going has /tmp/dmesg 'modtest_notify: modtest_hold GOING'
check notify_rmmod rmmod modtest_notify
check notify_gone same "" "$(cat /proc/modules)"
cat /sys/kernel/debug/tracing/trace > /tmp/trace
echo > /sys/kernel/debug/tracing/set_event
check event_load has /tmp/trace ': module_load: modtest_export $'
check module_trace_printk has /tmp/trace ': modtest_export: traced count=7$'
check event_load_forced has /tmp/trace ': module_load: modtest_novermagic F$'
check event_free has /tmp/trace ': module_free: modtest_export$'
check event_get has /tmp/trace ': module_get: modtest_export call_site=[^ ]* refcnt=[0-9]+$'
check event_put has /tmp/trace ': module_put: modtest_export call_site=[^ ]* refcnt=-?[0-9]+$'
check event_request has /tmp/trace ': module_request: modtest_export wait=1 call_site=[^ ]*$'

# PM QoS: the CPU DMA latency target (a test module shows it as a parameter) follows the
# smallest requirement of the open device files; only 4-byte writes are taken.
check qos_insmod insmod $M/modtest_qos.ko
minor=$(awk '$2 == "cpu_dma_latency" { print $1 }' /proc/misc)
mknod /dev/cpu_dma_latency c 10 "$minor"
pm_qos /dev/cpu_dma_latency /sys/module/modtest_qos/parameters/cpu_dma_latency 2000000000 > /tmp/qos 2>&1
for c in default open write4 minimum write3_einval write8_einval unchanged close_restores \
		inherited_write minus_one_default all_closed; do
	check qos_$c has /tmp/qos "^pm_qos $c: ok"
done
# The throughput class keeps the largest requirement instead.
minor=$(awk '$2 == "network_throughput" { print $1 }' /proc/misc)
mknod /dev/network_throughput c 10 "$minor"
pm_qos /dev/network_throughput /sys/module/modtest_qos/parameters/network_throughput 0 max > /tmp/qos 2>&1
for c in default maximum unchanged close_restores inherited_write minus_one_default all_closed; do
	check qos_throughput_$c has /tmp/qos "^pm_qos $c: ok"
done
check qos_rmmod rmmod modtest_qos

# A probe from a module on the image's kmalloc point: the image's allocations and the module's
# own firing of the point reach it; it leaves with the module.
check probe_insmod insmod $M/modtest_probe.ko
check probe_hits sh -c '[ "$(cat /sys/module/modtest_probe/parameters/hits)" -gt 0 ]'
check probe_own same 1 "$(cat /sys/module/modtest_probe/parameters/own)"
check probe_rmmod rmmod modtest_probe
check probe_gone sh -c '! [ -d /sys/module/modtest_probe ]'
# A relay channel from a module: its buffer file in debugfs, read, spliced, polled and mapped;
# a full buffer drops records until a reader frees a sub-buffer; an oversized record is
# reported when the channel closes.
R=/sys/module/modtest_relay/parameters
check relay_insmod insmod $M/modtest_relay.ko
check relay_file sh -c 'ls -l /sys/kernel/debug/modtest_relay/cpu0 | grep -q "^-r-------- "'
echo 4 > $R/write
check relay_size same 57 "$(stat -c %s /sys/kernel/debug/modtest_relay/cpu0)"
relay_check > /tmp/relay 2>&1
check relay_file_ops has /tmp/relay '^relay_check: ok$'
# Records 11 to 21 fill the three free sub-buffers; 22 to 30 find the buffer full.
echo 20 > $R/write
check relay_full_dropped same 9 "$(cat $R/dropped)"
cat /sys/kernel/debug/modtest_relay/cpu0 > /tmp/relay
check relay_read_after_full same "11 relay record 00011 relay record 00021" \
	"$(wc -l < /tmp/relay) $(head -n 1 /tmp/relay) $(tail -n 1 /tmp/relay)"
echo 1 > $R/write
check relay_resumed same "22 9" "$(cat $R/written) $(cat $R/dropped)"
check relay_resumed_record same "relay record 00022" "$(cat /sys/kernel/debug/modtest_relay/cpu0)"
echo 1 > $R/toobig
check relay_rmmod rmmod modtest_relay
dmesg > /tmp/dmesg
check relay_toobig has /tmp/dmesg 'relay: one or more items not logged \[item size \(65\) > sub-buffer size \(64\)\]'
check relay_gone test ! -e /sys/kernel/debug/modtest_relay
# The dummy interfaces: as many as the parameter asks for, each in /proc/net/dev and class net,
# and gone with the module.
check dummy_insmod insmod $M/dummy.ko numdummies=2
cat /proc/net/dev > /tmp/netdev
check dummy_listed has /tmp/netdev '^ *dummy1: *0 +0 '
check dummy_class test -e /sys/class/net/dummy0 -a -e /sys/class/net/dummy1
check dummy_parameter_hidden test ! -e /sys/module/dummy/parameters/numdummies
# Link state in class net: while down, dummy0's carrier cannot be read and it is "down"; up,
# it has carrier and, with no driver ever reporting otherwise, the operational state "unknown".
S=/sys/class/net/dummy0
check dummy_operstate_down same down "$(cat $S/operstate)"
check dummy_carrier_unreadable sh -c "! cat $S/carrier 2> /dev/null"
check dummy_up ip link set dummy0 up
check dummy_carrier_up same "1 unknown" "$(echo $(cat $S/carrier $S/operstate))"
ip link show dummy0 > /tmp/iplink
check dummy_lower_up has /tmp/iplink '^[0-9]+: dummy0: <[A-Z,]*UP,LOWER_UP> mtu 1500 qdisc noqueue '
check dummy_down ip link set dummy0 down
check dummy_operstate_down_again same down "$(cat $S/operstate)"
check dummy_rmmod rmmod dummy
cat /proc/net/dev > /tmp/netdev
check dummy_gone hasnt /tmp/netdev dummy
check dummy_class_gone test ! -e /sys/class/net/dummy0

# Uevents on netlink: BusyBox's uevent (as root) and an unprivileged listener (user 65534) both
# hear an interface made by `ip link add`, "add" written to lo's uevent file, a rename of the
# down interface and its deletion.
uevent sh -c 'echo "$ACTION;$DEVPATH;$SUBSYSTEM;$INTERFACE;$IFINDEX;$SEQNUM;$DEVPATH_OLD" >> /tmp/uevents' &
uevent_pid=$!
nl_listen uevent remove /dummy9 60 > /tmp/nl_uevents &
nl_pid=$!
# Both have joined group 1 of protocol 15 once /proc/net/netlink shows them.
uevent_joined() { [ "$(grep -cE '^[0-9a-f]+ +15 +[0-9-]+ +00000001 ' /proc/net/netlink)" = 2 ]; }
check uevent_listeners eventually uevent_joined
check dummy_kind_insmod insmod $M/dummy.ko numdummies=0
check ip_link_add ip link add dummy0 type dummy
ip link show dummy0 > /tmp/iplink
check ip_link_shows_dummy has /tmp/iplink '^[0-9]+: dummy0: <BROADCAST,NOARP> mtu 1500 '
check ip_link_add_short_address fails_with 'Invalid argument' ip link add dummy5 address 02:00:00:01 type dummy
check ip_link_add_multicast_address fails_with 'Cannot assign requested address' ip link add dummy5 address 01:00:5e:00:00:01 type dummy
# A made-up address: unicast and locally administered (the first byte's low two bits 10).
check dummy_local_address has /sys/class/net/dummy0/address '^.[26ae]:'
echo add > /sys/class/net/lo/uevent
check rename_down nl_listen rename dummy0 dummy9
check ip_link_del ip link del dummy9
check ip_link_del_gone test ! -e /sys/class/net/dummy9
wait $nl_pid
check nl_listener_done same 0 $?
check busybox_uevent_done eventually grep -q '^remove;.*/dummy9;' /tmp/uevents
kill $uevent_pid
# One line per event, its variables after its header, in order.
awk '$0 == "--" { print line; line = ""; next } { line = line (line == "" ? "" : " ") $0 }' \
	/tmp/nl_uevents > /tmp/nl_flat
V='([A-Z_]+=[^ ]* )*'
check nl_add_dummy0 has /tmp/nl_flat "^add@(/[a-z]+)+/net/dummy0 ACTION=add DEVPATH=(/[a-z]+)+/net/dummy0 SUBSYSTEM=net ${V}INTERFACE=dummy0 IFINDEX=[0-9]+ SEQNUM=[0-9]+\$"
check nl_add_lo has /tmp/nl_flat "^add@(/[a-z]+)+/net/lo ACTION=add DEVPATH=(/[a-z]+)+/net/lo SUBSYSTEM=net ${V}INTERFACE=lo IFINDEX=1 SEQNUM=[0-9]+\$"
check nl_move has /tmp/nl_flat "^move@(/[a-z]+)+/net/dummy9 ACTION=move DEVPATH=(/[a-z]+)+/net/dummy9 SUBSYSTEM=net DEVPATH_OLD=(/[a-z]+)+/net/dummy0 ${V}INTERFACE=dummy9 IFINDEX=[0-9]+ SEQNUM=[0-9]+\$"
check nl_remove has /tmp/nl_flat "^remove@(/[a-z]+)+/net/dummy9 ACTION=remove "
check busybox_uevent_add has /tmp/uevents '^add;(/[a-z]+)+/net/dummy0;net;dummy0;[0-9]+;[0-9]+;$'
check busybox_uevent_lo has /tmp/uevents '^add;(/[a-z]+)+/net/lo;net;lo;1;[0-9]+;$'
check busybox_uevent_move has /tmp/uevents '^move;(/[a-z]+)+/net/dummy9;net;dummy9;[0-9]+;[0-9]+;(/[a-z]+)+/net/dummy0$'
# Numbered in the order they were sent.
cut -d';' -f6 /tmp/uevents > /tmp/seqnums
check uevent_seqnum_grows sh -c 'sort -n /tmp/seqnums | cmp -s - /tmp/seqnums'
# Joining the container notices' group (protocol 31) takes privilege; the uevents' does not.
check nl_join_uevent same ok "$(nl_listen join 15)"
check nl_join_zqevent_eperm same EPERM "$(nl_listen join 31)"
check dummy_kind_rmmod rmmod dummy

dmesg > /tmp/dmesg
check no_oops_yet hasnt /tmp/dmesg 'Oops|BUG: '

# A CPU kept busy in the kernel past the soft-lockup threshold (1 s here) is reported with the
# loaded modules and the registers it was interrupted at.
echo 1 > /proc/sys/kernel/softlockup_thresh
check spin_insmod insmod $M/modtest_spin.ko
echo 3000 > /sys/module/modtest_spin/parameters/spin_ms
dmesg > /tmp/dmesg
check softlockup_reported has /tmp/dmesg 'BUG: soft lockup - CPU#0 stuck for [0-9]+s! \[init:1\]'
check softlockup_modules has /tmp/dmesg 'Modules linked in: modtest_spin'
check softlockup_registers has /tmp/dmesg 'EIP: 0060:\[<[0-9a-f]{8}>\] EFLAGS: [0-9a-f]{8} CPU: 0$'
echo 60 > /proc/sys/kernel/softlockup_thresh
check spin_rmmod rmmod modtest_spin

# An oops in a module's code names the module; the program that loaded it ends.
insmod $M/modtest_oops.ko
echo "modules: done"
reboot -f
