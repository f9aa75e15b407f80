// Delay accounting: the per-task records, made at fork and released with the task, and the
// timing of block I/O, swap-in and direct-reclaim waits.
#include <quorv/delayacct.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/taskstats.h>
#include <quorv/timekeeping.h>

namespace {
// Measures how long tasks wait and adds the figures up for taskstats. A start call stamps the time
// in the current task's record; the matching end call goes through delayacct_end, which adds the
// difference and a count under the record's lock. __delayacct_add_tsk and __delayacct_blkio_ticks
// read the sums under the same lock. The wrappers without leading underscores skip tasks with no
// record; the underscored timing calls need one.
kmem_cache *delayacct_cache;

int delayacct_setup_disable(char *)
{
	delayacct_on = 0;
	return 1;
}
__setup("nodelayacct", delayacct_setup_disable);

u64 now_ns(void)
{
	timespec ts;
	ktime_get_ts(&ts);
	return (u64)ts.tv_sec * NSEC_PER_SEC + (u64)ts.tv_nsec;
}

// Ends a wait begun at *start: adds it to the total and the count unless the clock went back.
void delayacct_end(task_delay_info *d, u64 *start, u64 *end, u64 *total, u32 *count)
{
	*end = now_ns();
	// Signed, so a clock that went back shows up: start 500 and end 400 give -100 and nothing is
	// added.
	s64 ns = (s64)(*end - *start);
	if (ns < 0)
		return;
	unsigned long flags;
	spin_lock_irqsave(&d->lock, flags);
	*total += (u64)ns;
	(*count)++;
	spin_unlock_irqrestore(&d->lock, flags);
}

// A total that would wrap as a signed number reads 0: a zero total with a count overflowed.
void add_checked(u64 *total, u64 delta)
{
	// For example, a total of 2^63 - 10 plus 20 turns negative as a signed value, so the total
	// becomes 0.
	u64 sum = *total + delta;
	*total = (s64)sum < (s64)*total ? 0 : sum;
}
}  // namespace

extern "C" {
int delayacct_on = 1;

void __delayacct_tsk_init(task_struct *tsk)
{
	// Set first, so that a missing cache or a failed allocation leaves null, which the wrappers
	// read as no accounting.
	tsk->delays = nullptr;
	if (!delayacct_cache)
		return;
	auto *d = static_cast<task_delay_info *>(kmem_cache_zalloc(delayacct_cache, GFP_KERNEL));
	if (!d)
		return;
	spin_lock_init(&d->lock);
	tsk->delays = d;
}

void __delayacct_tsk_free(task_struct *tsk)
{
	if (tsk->delays) {
		kmem_cache_free(delayacct_cache, tsk->delays);
		tsk->delays = nullptr;
	}
}

void delayacct_init(void)
{
	// The cache is made even when accounting is switched off; only the boot task's record depends
	// on the switch here.
	delayacct_cache = kmem_cache_create("task_delay_info", sizeof(task_delay_info), 0, SLAB_PANIC, nullptr);
	if (delayacct_on)
		__delayacct_tsk_init(&init_task);
}

void __delayacct_blkio_start(void) { current->delays->blkio_start = now_ns(); }

void __delayacct_blkio_end(void)
{
	task_delay_info *d = current->delays;
	// Both kinds of wait share blkio_start; the flag as it stands at the end decides which total
	// gets the time.
	if (d->flags & DELAYACCT_PF_SWAPIN)
		delayacct_end(d, &d->blkio_start, &d->blkio_end, &d->swapin_delay, &d->swapin_count);
	else
		delayacct_end(d, &d->blkio_start, &d->blkio_end, &d->blkio_delay, &d->blkio_count);
}

void __delayacct_freepages_start(void) { current->delays->freepages_start = now_ns(); }

void __delayacct_freepages_end(void)
{
	task_delay_info *d = current->delays;
	delayacct_end(d, &d->freepages_start, &d->freepages_end, &d->freepages_delay, &d->freepages_count);
}

int __delayacct_add_tsk(taskstats *d, task_struct *tsk)
{
	// Ticks of 4 ms to nanoseconds.
	u64 tmp = (u64)(tsk->utime + tsk->stime) * (NSEC_PER_SEC / HZ);
	add_checked(&d->cpu_run_real_total, tmp);
	tmp = (u64)(tsk->utimescaled + tsk->stimescaled) * (NSEC_PER_SEC / HZ);
	add_checked(&d->cpu_scaled_run_real_total, tmp);
	// The scheduler's figures, read as a snapshot without its lock.
	d->cpu_count += tsk->sched_info.pcount;
	add_checked(&d->cpu_delay_total, tsk->sched_info.run_delay);
	add_checked(&d->cpu_run_virtual_total, tsk->se.sum_exec_runtime);

	task_delay_info *di = tsk->delays;
	unsigned long flags;
	// Held across all six reads, so each total matches its count.
	spin_lock_irqsave(&di->lock, flags);
	add_checked(&d->blkio_delay_total, di->blkio_delay);
	add_checked(&d->swapin_delay_total, di->swapin_delay);
	add_checked(&d->freepages_delay_total, di->freepages_delay);
	d->blkio_count += di->blkio_count;
	d->swapin_count += di->swapin_count;
	d->freepages_count += di->freepages_count;
	spin_unlock_irqrestore(&di->lock, flags);
	return 0;
}

u64 __delayacct_blkio_ticks(task_struct *tsk)
{
	unsigned long flags;
	spin_lock_irqsave(&tsk->delays->lock, flags);
	// Swap-in waits are timed as block I/O too, so both sums go in before the conversion to clock
	// ticks.
	u64 ret = nsec_to_clock_t(tsk->delays->blkio_delay + tsk->delays->swapin_delay);
	spin_unlock_irqrestore(&tsk->delays->lock, flags);
	return ret;
}

void delayacct_set_flag(int flag)
{
	if (current->delays)
		current->delays->flags |= (unsigned int)flag;
}

void delayacct_clear_flag(int flag)
{
	if (current->delays)
		current->delays->flags &= ~(unsigned int)flag;
}

void delayacct_blkio_start(void)
{
	if (current->delays)
		__delayacct_blkio_start();
}

void delayacct_blkio_end(void)
{
	if (current->delays)
		__delayacct_blkio_end();
}

void delayacct_freepages_start(void)
{
	if (current->delays)
		__delayacct_freepages_start();
}

void delayacct_freepages_end(void)
{
	if (current->delays)
		__delayacct_freepages_end();
}
}
