// /proc/timer_stats: switching the statistics on and off, and their report.
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/mutex.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/timekeeping.h>
#include <quorv/timer_stats.h>
#include <quorv/uaccess.h>

#include "timer_stats_internal.h"

namespace {
using namespace tstats;
// Both are guarded by show_mutex. While counting is on, each read of the report moves time_stop
// forward; after switching off it stays put.
ktime_t time_start, time_stop;
DEFINE_MUTEX(show_mutex);

void print_name_offset(seq_file *m, void *sym)
{
	char symname[KSYM_NAME_LEN];
	if (lookup_symbol_name((unsigned long)sym, symname) < 0)
		seq_printf(m, "<%p>", sym);
	else
		seq_printf(m, "%s", symname);
}

int tstats_show(seq_file *m, void *)
{
	mutex_lock(&show_mutex);
	if (__atomic_load_n(&timer_stats_active, __ATOMIC_ACQUIRE))
		time_stop = ktime_get();

	const s64 period = time_stop - time_start;
	// A period of 2345678901 ns gives secs = 2 and ms = 345, printed as "2.345 s".
	const long secs = (long)(period / NSEC_PER_SEC);
	const long ms = (long)((period % NSEC_PER_SEC) / NSEC_PER_MSEC);

	seq_puts(m, "Timer Stats Version: v0.2\n");
	seq_printf(m, "Sample period: %ld.%03ld s\n", secs, ms);
	int overflow = __atomic_load_n(&overflow_count, __ATOMIC_RELAXED);
	if (overflow)
		seq_printf(m, "Overflow: %d entries\n", overflow);

	unsigned long events = 0;
	// show_mutex keeps a reset out of this loop but does not stop the counting, so a running
	// sample can still grow while it is printed.
	for (unsigned long i = 0; i < nr_entries; i++) {
		entry *e = &entries[i];
		if (e->timer_flag & 1)
			seq_printf(m, "%4luD, %5d %-16s ", (unsigned long)e->count, e->pid, e->comm);
		else
			seq_printf(m, " %4lu, %5d %-16s ", (unsigned long)e->count, e->pid, e->comm);
		print_name_offset(m, e->start_func);
		seq_puts(m, " (");
		print_name_offset(m, e->expire_func);
		seq_puts(m, ")\n");
		events += e->count;
	}

	long total_ms = secs * 1000 + ms;
	if (!total_ms)
		total_ms = 1;
	if (events && secs) {
		// Scaling by a million before the division yields thousandths of an event per second. Ten
		// events in 4000 ms give 10000 / 4000 = 2 and 2500 % 1000 = 500, printed as "2.500
		// events/sec". Samples shorter than one second get no rate.
		unsigned long long per_sec_milli = (unsigned long long)events * 1000000ULL / (unsigned long)total_ms;
		seq_printf(m, "%ld total events, %ld.%03ld events/sec\n", (long)events,
			   (long)((unsigned long long)events * 1000 / (unsigned long)total_ms), (long)(per_sec_milli % 1000));
	} else {
		seq_printf(m, "%ld total events\n", (long)events);
	}
	mutex_unlock(&show_mutex);
	return 0;
}

ssize_t tstats_write(file *, const char __user *buf, size_t count, loff_t *offs)
{
	char ctl[2];
	// A command is exactly two bytes at offset zero: the digit and one more, such as the newline
	// that echo adds. The second byte is not examined.
	if (count != 2 || *offs)
		return -EINVAL;
	if (copy_from_user(ctl, buf, count))
		return -EFAULT;

	mutex_lock(&show_mutex);
	switch (ctl[0]) {
	case '0':
		if (timer_stats_active) {
			// The flag goes down before sync_access, so that no update is still running when the
			// mutex is released and a later '1' may clear the table. A '0' while already off
			// leaves the old time_stop alone.
			__atomic_store_n(&timer_stats_active, 0, __ATOMIC_RELEASE);
			time_stop = ktime_get();
			sync_access();
		}
		break;
	case '1':
		if (!timer_stats_active) {
			// The table and the start time must be ready before the flag lets the first update in.
			// A '1' while counting is on changes nothing and keeps the sample.
			reset_entries();
			time_start = ktime_get();
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			__atomic_store_n(&timer_stats_active, 1, __ATOMIC_RELEASE);
		}
		break;
	default:
		// The error travels through count so that this path also releases the mutex; the cast on
		// return makes it negative again.
		count = (size_t)-EINVAL;
	}
	mutex_unlock(&show_mutex);
	return (ssize_t)count;
}

int tstats_open(inode *, file *filp) { return single_open(filp, tstats_show, nullptr); }

const file_operations tstats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = tstats_write,
	.open = tstats_open,
	.release = single_release,
};
}  // namespace

extern "C" {
int init_tstats_procfs(void)
{
	if (!proc_create("timer_stats", 0644, nullptr, &tstats_fops))
		return -ENOMEM;
	return 0;
}
}

static int __init tstats_procfs_call(void)
{
	// The locks are initialized before the file exists, since a write to it can start the
	// counting.
	init_timer_stats();
	return init_tstats_procfs();
}
__initcall(tstats_procfs_call);
