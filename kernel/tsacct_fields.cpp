// The fields a task's statistics record takes from the task: the basic ones (times, ids,
// flags, as in process accounting) and the extended ones (memory integrals, high-water marks,
// I/O counters).
#include <quorv/acct.h>
#include <quorv/cred.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/taskstats.h>
#include <quorv/timekeeping.h>
#include <quorv/tsacct.h>

namespace {
}  // namespace

extern "C" {
// Copies a task's accounting state into a statistics record in two independent steps,
// bacct_add_tsk for times, ids and flags, xacct_add_tsk for memory and I/O. Flag bits are ORed in,
// so ac_flag must be initialised beforehand. The memory figures come from integrals already
// accumulated in the task.
void bacct_add_tsk(taskstats *stats, task_struct *tsk)
{
	timespec uptime;
	ktime_get_ts(&uptime);
	// The nanosecond part may be negative and borrows from the seconds: 10.9 s to 12.1 s gives
	// 2000000000 - 800000000 = 1200000000 ns, so ac_etime is 1200000 and ac_btime lies one second
	// back.
	s64 elapsed = (s64)(uptime.tv_sec - tsk->start_time.tv_sec) * NSEC_PER_SEC +
		      (uptime.tv_nsec - tsk->start_time.tv_nsec);
	if (elapsed < 0)
		elapsed = 0;
	stats->ac_etime = (u64)elapsed / 1000;
	stats->ac_btime = (u32)(get_seconds() - (unsigned long)((u64)elapsed / NSEC_PER_SEC));
	if (thread_group_leader(tsk)) {
		stats->ac_exitcode = (u32)tsk->exit_code;
		if (tsk->flags & TASKF_NO_EXEC_YET)
			stats->ac_flag |= AFORK;
	}
	if (tsk->flags & TASKF_USED_SUPERPRIV)
		stats->ac_flag |= ASU;
	if (tsk->flags & TASKF_DUMPCORE)
		stats->ac_flag |= ACORE;
	if (tsk->flags & TASKF_KILLED_BY_SIGNAL)
		stats->ac_flag |= AXSIG;
	stats->ac_nice = (u8)task_nice(tsk);
	stats->ac_sched = (u8)tsk->policy;
	stats->ac_pid = (u32)tsk->pid;
	// RCU keeps the credentials and the parent from being freed while they are read.
	rcu_read_lock();
	stats->ac_uid = tsk->real_cred->uid;
	stats->ac_gid = tsk->real_cred->gid;
	stats->ac_ppid = tsk->pids[PIDTYPE_PID].pid ? (u32)tsk->real_parent->tgid : 0;
	rcu_read_unlock();
	stats->ac_utime = (u64)tsk->utime * USEC_PER_TICK;
	stats->ac_stime = (u64)tsk->stime * USEC_PER_TICK;
	stats->ac_utimescaled = (u64)tsk->utimescaled * USEC_PER_TICK;
	stats->ac_stimescaled = (u64)tsk->stimescaled * USEC_PER_TICK;
	stats->ac_minflt = tsk->min_flt;
	stats->ac_majflt = tsk->maj_flt;
	strncpy(stats->ac_comm, tsk->comm, sizeof(stats->ac_comm));
}

void xacct_add_tsk(taskstats *stats, task_struct *p)
{
	// Page-microseconds to MiB-microseconds.
	stats->coremem = p->acct_rss_mem1 * PAGE_SIZE / (1024 * 1024);
	stats->virtmem = p->acct_vm_mem1 * PAGE_SIZE / (1024 * 1024);
	// The reference keeps the mm alive until mmput. Without an mm the high-water fields are left
	// untouched.
	if (mm_struct *mm = get_task_mm(p)) {
		unsigned long rss = get_mm_rss(mm);
		// The stored peak can lag behind current use, so the larger wins: peak 300 and 500 pages
		// now give 500 * 4 = 2000 with 4 KiB pages.
		stats->hiwater_rss = (u64)(mm->hiwater_rss > rss ? mm->hiwater_rss : rss) * (PAGE_SIZE / 1024);
		unsigned long vm = mm->total_vm;
		stats->hiwater_vm = (u64)(mm->hiwater_vm > vm ? mm->hiwater_vm : vm) * (PAGE_SIZE / 1024);
		mmput(mm);
	}
	stats->read_char = p->ioac.rchar;
	stats->write_char = p->ioac.wchar;
	stats->read_syscalls = p->ioac.syscr;
	stats->write_syscalls = p->ioac.syscw;
	stats->read_bytes = p->ioac.read_bytes;
	stats->write_bytes = p->ioac.write_bytes;
	stats->cancelled_write_bytes = p->ioac.cancelled_write_bytes;
}
}
