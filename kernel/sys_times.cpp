// Process times in clock ticks, counted from the start of the caller's container, and the
// CPU the caller runs on.
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/timekeeping.h>
#include <quorv/times.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

extern "C" {

// sys_times fills the caller's buffer, if there is one, with the process's own and its waited-for
// children's times, and returns the clock since the container started. The times are gathered
// under siglock and converted after it is released.
void do_sys_times(struct tms *tms)
{
	cputime_t tgutime, tgstime, cutime, cstime;
	task_struct *me = current;
	spin_lock_irq(&me->sighand->siglock);
	thread_group_times(me, &tgutime, &tgstime);
	cutime = me->signal->cutime;
	cstime = me->signal->cstime;
	spin_unlock_irq(&me->sighand->siglock);
	tms->tms_utime = jiffies_to_clock_t((long)tgutime);
	tms->tms_stime = jiffies_to_clock_t((long)tgstime);
	tms->tms_cutime = jiffies_to_clock_t((long)cutime);
	tms->tms_cstime = jiffies_to_clock_t((long)cstime);
}

u64 ve_relative_clock(struct timespec *ts)
{
	const ve_struct *ve = get_exec_env();
	const timespec &start = ve->start_timespec;
	// A time before the container's start gives 0; the negative difference would become a huge
	// unsigned number.
	if (ts->tv_sec < start.tv_sec || (ts->tv_sec == start.tv_sec && ts->tv_nsec < start.tv_nsec))
		return 0;
	// The nanosecond part may be negative: from 10.9 s to 12.1 s is 2000000000 - 800000000 =
	// 1200000000.
	s64 ns = (s64)(ts->tv_sec - start.tv_sec) * NSEC_PER_SEC + (ts->tv_nsec - start.tv_nsec);
	return nsec_to_clock_t((u64)ns);
}

long sys_times(struct tms __user *tbuf)
{
	if (tbuf) {
		struct tms tmp;
		do_sys_times(&tmp);
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	timespec now;
	ktime_get_ts(&now);
	return (long)ve_relative_clock(&now);
}

long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *)
{
	int err = 0;
	unsigned cpu = (unsigned)raw_smp_processor_id();
	unsigned node = 0;
	// Null pointers are skipped, the node is always 0, and a fault on one does not stop the other.
	if (cpup && copy_to_user(cpup, &cpu, sizeof(cpu)))
		err = -EFAULT;
	if (nodep && copy_to_user(nodep, &node, sizeof(node)))
		err = -EFAULT;
	return err;
}

}
