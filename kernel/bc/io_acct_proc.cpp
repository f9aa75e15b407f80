// The "ioacct" file of each beancounter and a container's own page-in and page-out counts in
// its /proc/vmstat.
#include <quorv/beancounter.h>
#include <quorv/beancounter_proc.h>
#include <quorv/init.h>
#include <quorv/mmzone.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

namespace {
// Event of the /proc/vmstat reader: data is its array of values.
constexpr unsigned long virtinfo_vmstat = 14;

// Totals over the CPUs of one beancounter's per-CPU counters, filled by io_sum for both the
// "ioacct" file and the vmstat event.
struct io_sums {
	u64 read, wrote, cancelled, rchar, wchar;
	unsigned long sync, sync_done, fsync, fsync_done, fdsync, fdsync_done, frsync, frsync_done;
	unsigned long reads, writes;
};

// The per-CPU counters are read without a lock while other CPUs may be adding to them, so the sums
// are a close picture and not an exact cut in time.
void io_sum(user_beancounter *ub, io_sums *s)
{
	*s = {};
	int cpu;
	for_each_online_cpu(cpu) {
		const ub_percpu_struct *p = per_cpu_ptr(ub->ub_percpu, cpu);
		s->read += p->bytes_read;
		s->wrote += p->bytes_wrote;
		s->cancelled += p->bytes_cancelled;
		s->sync += p->sync;
		s->sync_done += p->sync_done;
		s->fsync += p->fsync;
		s->fsync_done += p->fsync_done;
		s->fdsync += p->fdsync;
		s->fdsync_done += p->fdsync_done;
		s->frsync += p->frsync;
		s->frsync_done += p->frsync_done;
		s->reads += p->read;
		s->writes += p->write;
		s->rchar += p->rchar;
		s->wchar += p->wchar;
	}
}

// The two counts are summed from running counters, so a finish may be seen without its start. With
// 5 started and 6 done this gives 0, where a plain subtraction would wrap to a huge number.
unsigned long active(unsigned long started, unsigned long done) { return started > done ? started - done : 0; }

int bc_ioacct_show(seq_file *m, void *)
{
	auto *ub = static_cast<user_beancounter *>(m->private_);
	io_sums s;
	io_sum(ub, &s);
	auto row64 = [m](const char *name, u64 v) { seq_printf(m, "\t%-20s %21llu\n", name, (unsigned long long)v); };
	auto row = [m](const char *name, unsigned long v) { seq_printf(m, "\t%-20s %21lu\n", name, v); };
	row64("read", s.read);
	// Writes are counted in two places: bytes_wrote of the beancounter itself, credited through
	// the page records, and the per-CPU part from ub_io_account_write. A total needs both.
	row64("write", ub->bytes_wrote + s.wrote);
	row64("dirty", ub->bytes_dirtied);
	row64("cancel", s.cancelled);
	row64("missed", ub->bytes_dirty_missed);
	row("syncs_total", s.sync);
	row("fsyncs_total", s.fsync);
	row("fdatasyncs_total", s.fdsync);
	row("range_syncs_total", s.frsync);
	row("syncs_active", active(s.sync, s.sync_done));
	row("fsyncs_active", active(s.fsync, s.fsync_done));
	row("fdatasyncs_active", active(s.fdsync, s.fdsync_done));
	row("range_syncs_active", active(s.frsync, s.frsync_done));
	row("vfs_reads", s.reads);
	row64("vfs_read_chars", s.rchar);
	row("vfs_writes", s.writes);
	row64("vfs_write_chars", s.wchar);
	// A level and not a running total: it goes up when a dirty page gets its record and down when
	// the record is detached.
	row("io_pbs", ub->io_pb_held);
	return 0;
}

bc_proc_entry bc_ioacct_entry = {.name = "ioacct", .u = {.show = bc_ioacct_show}, .cookie = 0, .next = nullptr};

// A container's /proc/vmstat shows its own pages in and out, in KiB.
int bc_ioacct_notify(vnotifier_block *, unsigned long event, void *data, int old_ret)
{
	// Other events pass through with the result of the earlier notifiers untouched.
	if (event != virtinfo_vmstat)
		return old_ret;
	user_beancounter *ub = current->exec_ub;
	// The I/O counters are credited to the top beancounter, so the sums are taken there. A task
	// without a beancounter, or one under ub0, leaves the reader's array as it is.
	if (!ub || (ub = top_beancounter(ub)) == &ub0)
		return old_ret;
	io_sums s;
	io_sum(ub, &s);
	auto *v = static_cast<unsigned long *>(data);
	// The event counters follow the zone counters in the array, hence the offset. The shift drops
	// a partial KiB: 2047 bytes show as 1.
	v[(int)NR_VM_ZONE_STAT_ITEMS + (int)PGPGIN] = (unsigned long)(s.read >> 10);
	v[(int)NR_VM_ZONE_STAT_ITEMS + (int)PGPGOUT] = (unsigned long)((ub->bytes_wrote + s.wrote) >> 10);
	return NOTIFY_OK;
}

vnotifier_block bc_ioacct_nb = {.notifier_call = bc_ioacct_notify, .next = nullptr, .priority = 0};
}  // namespace

extern "C" {
int bc_ioacct_init(void)
{
	bc_register_proc_entry(&bc_ioacct_entry);
	virtinfo_notifier_register(VITYPE_GENERAL, &bc_ioacct_nb);
	return 0;
}
}

late_initcall(bc_ioacct_init);
