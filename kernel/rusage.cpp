// Resource usage of a thread, of a process and of its reaped children: getrusage and the
// usage the wait calls report.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {
// Adds to what r already holds, so k_getrusage can call it for one thread or in a loop over the
// group; the caller clears r first.
void add_thread_counts(task_struct *t, rusage *r)
{
	r->ru_nvcsw += t->nvcsw;
	r->ru_nivcsw += t->nivcsw;
	r->ru_minflt += t->min_flt;
	r->ru_majflt += t->maj_flt;
	// Bytes become 512-byte blocks, rounded down per thread: 1536 bytes count as 3, 1023 as 1.
	r->ru_inblock += (long)(t->ioac.read_bytes >> 9);
	r->ru_oublock += (long)(t->ioac.write_bytes >> 9);
}
}  // namespace

extern "C" {
void k_getrusage(task_struct *p, int who, rusage *r)
{
	cputime_t utime = 0, stime = 0;
	unsigned long maxrss = 0;
	memset(r, 0, sizeof(*r));

	// This case reads current and leaves p's counters alone. The peak still comes from the shared
	// signal_struct, so it is that of the process.
	if (who == RUSAGE_THREAD) {
		utime = task_utime(current);
		stime = task_stime(current);
		add_thread_counts(current, r);
		maxrss = current->signal->maxrss;
	} else {
		unsigned long flags;
		// Fails when the task's signal state is already gone; the caller then gets the zeroed
		// record.
		if (!lock_task_sighand(p, &flags))
			return;
		signal_struct *sig = p->signal;
		switch (who) {
		// RUSAGE_BOTH starts from the reaped children's totals and falls through to add the
		// group's own.
		case RUSAGE_BOTH:
		case RUSAGE_CHILDREN:
			utime = sig->cutime;
			stime = sig->cstime;
			r->ru_nvcsw = sig->cnvcsw;
			r->ru_nivcsw = sig->cnivcsw;
			r->ru_minflt = sig->cmin_flt;
			r->ru_majflt = sig->cmaj_flt;
			r->ru_inblock = sig->cinblock;
			r->ru_oublock = sig->coublock;
			maxrss = sig->cmaxrss;
			if (who == RUSAGE_CHILDREN)
				break;
			[[fallthrough]];
		case RUSAGE_SELF: {
			cputime_t tgutime, tgstime;
			thread_group_times(p, &tgutime, &tgstime);
			utime += tgutime;
			stime += tgstime;
			r->ru_nvcsw += sig->nvcsw;
			r->ru_nivcsw += sig->nivcsw;
			r->ru_minflt += sig->min_flt;
			r->ru_majflt += sig->maj_flt;
			r->ru_inblock += sig->inblock;
			r->ru_oublock += sig->oublock;
			// Peaks are compared, not summed.
			if (maxrss < sig->maxrss)
				maxrss = sig->maxrss;
			task_struct *t = p;
			do {
				add_thread_counts(t, r);
				t = next_thread(t);
			} while (t != p);
			break;
		}
		default:
			BUG();
		}
		unlock_task_sighand(p, &flags);
	}

	jiffies_to_timeval(utime, &r->ru_utime);
	jiffies_to_timeval(stime, &r->ru_stime);
	// The children's peak is complete in cmaxrss, so p's live memory must not enter it.
	if (who != RUSAGE_CHILDREN) {
		if (mm_struct *mm = get_task_mm(p)) {
			// The high-water mark lags the resident count until the next unmap.
			unsigned long rss = get_mm_rss(mm);
			if (rss < mm->hiwater_rss)
				rss = mm->hiwater_rss;
			if (maxrss < rss)
				maxrss = rss;
			mmput(mm);
		}
	}
	// Pages to kilobytes: with 4096-byte pages, 250 pages give 1000.
	r->ru_maxrss = maxrss * (PAGE_SIZE / 1024);
}

int getrusage(task_struct *p, int who, rusage __user *ru)
{
	rusage r;
	k_getrusage(p, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_getrusage(int who, rusage __user *ru)
{
	// RUSAGE_BOTH is refused to user space, and unknown values must stop here because k_getrusage
	// ends in BUG on them.
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	return getrusage(current, who, ru);
}
}
