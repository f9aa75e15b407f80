#!/bin/sh
# Debian's trace-cmd under BusyBox: it lists the memory-allocation events, records them while a
# program runs and reads its file back, each record printed from the event's format file.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "trace_cmd: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
check mount_debugfs mount -t debugfs none /sys/kernel/debug
trace-cmd list -e > /tmp/list 2>&1
for e in kmalloc kfree kmem_cache_alloc kmem_cache_free mm_page_alloc mm_page_free_direct; do
	check "list_$e" has /tmp/list "^kmem:$e\$"
done
cd /tmp
# The program runs for a while: a recorder that has not started when it ends records nothing.
check record sh -c "trace-cmd record -e kmem:kmalloc -e kmem:kfree -e kmem:mm_page_alloc sh -c 'sleep 1; ls -lR /proc/self/ > /dev/null; sleep 1' > /tmp/record.out 2>&1"
trace-cmd report -i /tmp/trace.dat > /tmp/report 2>&1
check report_kmalloc has /tmp/report ' kmalloc: +call_site=[0-9a-f]+ ptr=0x[0-9a-f]+ bytes_req=[0-9]+ bytes_alloc=[0-9]+ gfp_flags='
check report_kfree has /tmp/report ' kfree: +call_site=[0-9a-f]+ ptr=0x[0-9a-f]+'
check report_page_alloc has /tmp/report ' mm_page_alloc: +page=0x[0-9a-f]+ pfn=[0-9]+ order=[0-9]+ migratetype=[0-9]+ gfp_flags='
check report_gfp_names has /tmp/report 'kmalloc: .* gfp_flags=GFP_KERNEL$'
check report_parsed hasnt /tmp/report 'FAILED TO PARSE'
# The scheduler's and interrupts' groups; the report reads the raw pages through splice with
# the page header and the formats of trace_printk's strings.
check record_sched_irq sh -c "trace-cmd record -e sched -e irq sh -c 'sleep 1; ls -lR /proc/self/ > /dev/null; sleep 1' > /tmp/record2.out 2>&1"
trace-cmd report -i /tmp/trace.dat > /tmp/report2 2>&1
check report_sched_switch has /tmp/report2 ' sched_switch: +task [^ ]+:[0-9]+ '
check report_softirq has /tmp/report2 ' softirq_entry: +softirq=[0-9] action=[A-Z_]+$'
check report2_parsed hasnt /tmp/report2 'FAILED TO PARSE'
D=/sys/kernel/debug
check header_page has $D/tracing/events/header_page 'field: u64 timestamp;'
check printk_formats_read cat $D/tracing/printk_formats
# The other debugfs files: each backing device's statistics, the scheduler's features, the
# architecture's memory types.
ls -R $D/bdi
check bdi_stats sh -c "cat $D/bdi/*/stats | grep -q '^BdiWriteback:'"
check sched_features has $D/sched_features '[A-Z_]+'
check x86_memtypes cat $D/x86/pat_memtype_list
echo "trace_cmd: done"
reboot -f
