// /proc/uptime: time since boot (since its start for a container) and the CPUs' summed idle
// time, both in seconds with hundredths.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/math64.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

// Sums idle jiffies over all possible CPUs, takes the time since boot, subtracts the start time
// for a container reader, and prints both figures. The idle sum can grow faster than the uptime,
// as each CPU adds its own.
int uptime_proc_show(seq_file *m, void *)
{
	u64 idle_jiffies = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		idle_jiffies += kstat_cpu(cpu).cpustat.idle;

	timespec uptime;
	ktime_get_ts(&uptime);
	// Adds the time spent suspended, which the monotonic clock leaves out.
	monotonic_to_bootbased(&uptime);
	ve_struct *ve = get_exec_env();
	if (!ve_is_super(ve))
		uptime = timespec_sub(uptime, ve->start_timespec);

	u32 rem;
	u64 idle_sec = div_u64_rem(idle_jiffies, HZ, &rem);
	// With HZ 250, 1130 jiffies are 4 seconds and 130 left over; 130 * 4000000 ns is 520000000,
	// printed as 4.52.
	unsigned long idle_nsec = rem * (unsigned long)(NSEC_PER_SEC / HZ);
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)uptime.tv_sec,
		   (unsigned long)(uptime.tv_nsec / (NSEC_PER_SEC / 100)), (unsigned long)idle_sec,
		   idle_nsec / (NSEC_PER_SEC / 100));
	return 0;
}

int uptime_proc_open(inode *, file *file) { return single_open(file, uptime_proc_show, nullptr); }

const file_operations uptime_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uptime_proc_open,
	.release = single_release,
};

int __init proc_uptime_init(void)
{
	proc_create("uptime", 0, &glob_proc_root, &uptime_proc_fops);
	return 0;
}
fs_initcall(proc_uptime_init);

}  // namespace
