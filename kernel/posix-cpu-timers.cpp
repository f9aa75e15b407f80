// POSIX CPU-time clocks and timers: clocks on the CPU time of a thread or a whole process,
// timers that expire when such a clock reaches a value, sleeping on them, and the per-tick
// check that fires them together with ITIMER_PROF, ITIMER_VIRTUAL and the CPU-time limits.
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/pid.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>
#include <trace/timer.h>

namespace {
using sample_t = unsigned long long;

// Timers moved to a firing list per list and tick: one fewer than this.
constexpr int MAXFIRE = 20;

// Pid 0 in a clock id stands for the caller, so these two constants serve whichever task makes the
// call.
constexpr clockid_t PROCESS_CLOCK = MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_SCHED);
constexpr clockid_t THREAD_CLOCK = MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED);
static_assert(PROCESS_CLOCK == -6 && THREAD_CLOCK == -2);

// The SIGEV_THREAD_ID bit is masked off first, so it cannot hide SIGEV_NONE. Such timers are never
// put in a list by posix_cpu_timer_set; posix_cpu_timer_get works out their state when asked.
bool notify_none(const k_itimer *timer)
{
	return (timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE;
}

// Whole seconds of a jiffy count.
unsigned long cputime_to_secs(sample_t ct) { return (unsigned long)(ct / HZ); }

// Jiffies of a number of seconds, saturating rather than wrapping.
sample_t secs_to_cputime(unsigned long secs) { return (sample_t)secs * HZ; }

// Pid 0 needs no lookup. Any other pid must name a thread of the caller's own group for a thread
// clock, or a group leader for a process clock. No reference is kept, so the answer can go stale
// once the lock is dropped, and later users look the task up again.
int check_clock(const clockid_t which_clock)
{
	const pid_t pid = CPUCLOCK_PID(which_clock);
	if (CPUCLOCK_WHICH(which_clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (pid == 0)
		return 0;
	int error = 0;
	read_lock(&tasklist_lock);
	task_struct *p = find_task_by_vpid(pid);
	if (!p || !(CPUCLOCK_PERTHREAD(which_clock) ? same_thread_group(p, current) : thread_group_leader(p)))
		error = -EINVAL;
	read_unlock(&tasklist_lock);
	return error;
}

// A sample is in nanoseconds for CPUCLOCK_SCHED and in jiffies for the other two clocks. Expiry
// and interval are kept in the unit of the timer's own clock, so samples of different clocks must
// not be mixed.
sample_t timespec_to_sample(const clockid_t which_clock, const timespec *tp)
{
	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		return (sample_t)timespec_to_ns(tp);
	return timespec_to_jiffies(tp);
}

void sample_to_timespec(const clockid_t which_clock, sample_t cpu, timespec *tp)
{
	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		*tp = ns_to_timespec((s64)cpu);
	else
		jiffies_to_timespec((unsigned long)cpu, tp);
}

// One thread's clock.
sample_t cpu_clock_sample(const clockid_t which_clock, task_struct *p)
{
	switch (CPUCLOCK_WHICH(which_clock)) {
	case CPUCLOCK_PROF:
		return p->utime + p->stime;
	case CPUCLOCK_VIRT:
		return p->utime;
	default:
		return task_sched_runtime(p);
	}
}

// A process's clock as read by clock_gettime.
sample_t cpu_clock_sample_group(const clockid_t which_clock, task_struct *p)
{
	task_cputime cputime;
	switch (CPUCLOCK_WHICH(which_clock)) {
	case CPUCLOCK_PROF:
		thread_group_cputime(p, &cputime);
		return cputime.utime + cputime.stime;
	case CPUCLOCK_VIRT:
		thread_group_cputime(p, &cputime);
		return cputime.utime;
	default:
		return thread_group_sched_runtime(p);
	}
}

// A process's clock as the timers see it: the group timer's totals.
sample_t cpu_timer_sample_group(const clockid_t which_clock, task_struct *p)
{
	task_cputime cputime;
	// This read has a side effect: if the group timer was stopped, it is started and brought up to
	// date here, and it then runs until stop_process_timers.
	thread_group_cputimer(p, &cputime);
	switch (CPUCLOCK_WHICH(which_clock)) {
	case CPUCLOCK_PROF:
		return cputime.utime + cputime.stime;
	case CPUCLOCK_VIRT:
		return cputime.utime;
	default:
		return cputime.sum_exec_runtime + task_delta_exec(p);
	}
}

// Moves a periodic timer's expiry past now, counting the periods missed as overruns.
void bump_cpu_timer(k_itimer *timer, sample_t now)
{
	sample_t incr = timer->it.cpu.incr;
	// Without an interval, or before the expiry, there is nothing to move. This also keeps the
	// unsigned subtraction below from wrapping.
	if (incr == 0 || now < timer->it.cpu.expires)
		return;
	sample_t delta = now + incr - timer->it.cpu.expires;
	// The largest incr x 2^i not above delta, compared so that nothing overflows.
	int i;
	for (i = 0; incr < delta - incr; i++)
		incr <<= 1;
	// Walks back down the powers of two, so a long delay costs few steps. With expires 100, incr
	// 10 and now 135, delta is 45 and incr grows to 40 with i at 2. One step makes expires 140 and
	// adds 4 overruns; the remaining 5 is below 20 and 10.
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		timer->it.cpu.expires += incr;
		timer->it_overrun += 1 << i;
		delta -= incr;
	}
}

// The target is gone: the expiry becomes the time that was left, and the reference goes.
void clear_dead_task(k_itimer *timer, sample_t now)
{
	put_task_struct(timer->it.cpu.task);
	timer->it.cpu.task = nullptr;
	// From here on the expiry is a duration and no longer a point on the clock. A null task is
	// what tells the two apart, as at the end of posix_cpu_timer_get.
	timer->it.cpu.expires = timer->it.cpu.expires > now ? timer->it.cpu.expires - now : 0;
}

// Inserts the timer in its target's list by expiry; under the target's siglock.
void arm_timer(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	cpu_timer_list *nt = &timer->it.cpu;
	const int which = CPUCLOCK_WHICH(timer->it_clock);
	const bool perthread = CPUCLOCK_PERTHREAD(timer->it_clock);
	list_head *head = perthread ? &p->cpu_timers[which] : &p->signal->cpu_timers[which];

	list_head *listpos = head;
	// Equal expiries keep their order of arrival, since the new timer goes behind them. The list
	// must stay sorted because collect_due stops at the first timer that is not due.
	for (cpu_timer_list *next : list_entries(head, &cpu_timer_list::entry)) {
		if (next->expires > nt->expires)
			break;
		listpos = &next->entry;
	}
	list_add(&nt->entry, listpos);
	// A timer behind another one needs no cache update: the earlier one ahead of it already brings
	// the tick here in time.
	if (listpos != head)
		return;

	// The first of its list: the tick's cached expiry may have to come earlier.
	const sample_t exp = nt->expires;
	if (perthread) {
		// In these caches stime does not hold system time but the expiry of the PROF clock, which
		// is utime plus stime; task_cputime_expired compares it that way. Zero means that nothing
		// is pending.
		task_cputime *ce = &p->cputime_expires;
		switch (which) {
		case CPUCLOCK_PROF:
			if (!ce->stime || ce->stime > exp)
				ce->stime = (cputime_t)exp;
			break;
		case CPUCLOCK_VIRT:
			if (!ce->utime || ce->utime > exp)
				ce->utime = (cputime_t)exp;
			break;
		default:
			if (!ce->sum_exec_runtime || ce->sum_exec_runtime > exp)
				ce->sum_exec_runtime = exp;
			break;
		}
		return;
	}
	signal_struct *sig = p->signal;
	switch (which) {
	case CPUCLOCK_VIRT:
		// The utime cache is shared with ITIMER_VIRTUAL. If that interval timer is due no later,
		// the cache must keep its earlier value.
		if (sig->it[CPUCLOCK_VIRT].expires && sig->it[CPUCLOCK_VIRT].expires <= exp)
			break;
		sig->cputime_expires.utime = (cputime_t)exp;
		break;
	case CPUCLOCK_PROF: {
		if (sig->it[CPUCLOCK_PROF].expires && sig->it[CPUCLOCK_PROF].expires <= exp)
			break;
		// The stime cache also serves the CPU-time limit. With HZ at 100, a limit of 5 seconds and
		// an expiry of 720 jiffies, 5 <= 7 holds and the cache is left for the limit.
		unsigned long lim = sig->rlim[RLIMIT_CPU].rlim_cur;
		if (lim != RLIM_INFINITY && lim <= cputime_to_secs(exp))
			break;
		sig->cputime_expires.stime = (cputime_t)exp;
		break;
	}
	default:
		sig->cputime_expires.sum_exec_runtime = exp;
		break;
	}
}

// Called with the timer's it_lock held but without siglock or tasklist_lock, because re-arming
// through posix_cpu_timer_schedule takes both. An expiry of 0 afterwards marks the timer as done,
// which is what the loop in do_cpu_nanosleep waits for.
void cpu_timer_fire(k_itimer *timer)
{
	if (!timer->sigq) {
		// A sleeper of clock_nanosleep: the task to wake stands in the pid field.
		wake_up_process(reinterpret_cast<task_struct *>(timer->it_pid));
		timer->it.cpu.expires = 0;
	} else if (timer->it.cpu.incr == 0) {
		posix_timer_event(timer, 0);
		timer->it.cpu.expires = 0;
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		// The signal is ignored: no dequeue will re-arm the timer, so re-arm it now.
		posix_cpu_timer_schedule(timer);
	}
}

// Moves the due timers of one list to the firing list (at most MAXFIRE - 1); the first
// expiry left, or 0.
sample_t collect_due(list_head *head, sample_t now, list_head *firing)
{
	int maxfire = MAXFIRE;
	while (!list_empty(head)) {
		cpu_timer_list *t = list_first_entry(head, cpu_timer_list, entry);
		// The count is lowered before the test, so 19 timers move and the twentieth stops the loop
		// even if it is due. Its expiry, already passed, goes back into the cache, so the next
		// tick comes here again and takes the rest. This bounds the work done under siglock.
		if (!--maxfire || now < t->expires)
			return t->expires;
		// The firing field has three states: 0 for not on a firing list, 1 for about to fire, and
		// -1 when posix_cpu_timer_set has called the firing off.
		t->firing = 1;
		list_move_tail(&t->entry, firing);
	}
	return 0;
}

// Runs under siglock. Each cache is rewritten with the first expiry still in its list, or 0 for an
// empty one, so the fast path compares against what is really pending.
void check_thread_timers(task_struct *tsk, list_head *firing)
{
	task_cputime *ce = &tsk->cputime_expires;
	ce->stime = (cputime_t)collect_due(&tsk->cpu_timers[CPUCLOCK_PROF], (sample_t)tsk->utime + tsk->stime, firing);
	ce->utime = (cputime_t)collect_due(&tsk->cpu_timers[CPUCLOCK_VIRT], tsk->utime, firing);
	ce->sum_exec_runtime = collect_due(&tsk->cpu_timers[CPUCLOCK_SCHED], tsk->se.sum_exec_runtime, firing);

	// The real-time watchdog: ticks run without sleeping against the limit in microseconds.
	signal_struct *sig = tsk->signal;
	unsigned long soft = sig->rlim[RLIMIT_RTTIME].rlim_cur;
	if (soft == RLIM_INFINITY)
		return;
	// In ticks, rounded up without wrapping for a limit near the largest value.
	unsigned long hard = sig->rlim[RLIMIT_RTTIME].rlim_max;
	// The hard limit is tested first, so a task beyond both limits is killed rather than warned.
	if (hard != RLIM_INFINITY && tsk->rt.timeout > usecs_to_jiffies(hard)) {
		__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
		return;
	}
	if (tsk->rt.timeout > usecs_to_jiffies(soft)) {
		// Moving the soft limit on by one second keeps SIGXCPU from being sent again at the very
		// next tick. The cap stays one below RLIM_INFINITY, since reaching that value would switch
		// the watchdog off.
		if (soft < hard) {
			soft = soft > RLIM_INFINITY - USEC_PER_SEC ? RLIM_INFINITY - 1 : soft + USEC_PER_SEC;
			sig->rlim[RLIMIT_RTTIME].rlim_cur = soft;
		}
		printk(KERN_INFO "RT Watchdog Timeout: %s[%d]\n", tsk->comm, tsk->pid);
		__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
	}
}

// The totals are left as they are. The next thread_group_cputimer call finds running at 0, sums
// the threads again and raises each total that has fallen behind.
void stop_process_timers(task_struct *tsk)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	unsigned long flags;
	spin_lock_irqsave(&cputimer->lock, flags);
	cputimer->running = 0;
	spin_unlock_irqrestore(&cputimer->lock, flags);
}

// An interval timer on the process clock; the rounding error of its interval is paid back
// one jiffy at a time so that the average period is exact.
void check_cpu_itimer(task_struct *tsk, cpu_itimer *it, sample_t *expires, sample_t cur_time, int signo)
{
	if (!it->expires)
		return;
	if (cur_time >= it->expires) {
		// With onecputick 1000000, incr 3 and incr_error 500000, the first expiry adds 3 jiffies
		// and leaves an error of 500000. The second brings the error to 1000000, so it adds only 2
		// and resets it to 0: 5 jiffies in two periods, 2.5 on average.
		if (it->incr) {
			it->expires += it->incr;
			it->error += it->incr_error;
			if (it->error >= onecputick) {
				it->expires -= 1;
				it->error -= onecputick;
			}
		} else {
			it->expires = 0;
		}
		trace_itimer_expire(signo == SIGVTALRM ? ITIMER_VIRTUAL : ITIMER_PROF,
				    tsk->signal->leader_pid, (unsigned long)cur_time);
		__group_send_sig_info(signo, SEND_SIG_PRIV, tsk);
	}
	// Lowers the caller's next expiry if this interval timer comes before the first listed timer,
	// so that one cached value covers both.
	if (it->expires && (!*expires || it->expires < *expires))
		*expires = it->expires;
}

void check_process_timers(task_struct *tsk, list_head *firing)
{
	signal_struct *sig = tsk->signal;
	list_head *timers = sig->cpu_timers;
	// Every user of the process clock has to be idle: the three lists, both interval timers and
	// the soft CPU-time limit. Stopping the group timer while one was still set would leave it
	// comparing against totals that no longer advance.
	if (list_empty(&timers[CPUCLOCK_PROF]) && list_empty(&timers[CPUCLOCK_VIRT]) &&
	    list_empty(&timers[CPUCLOCK_SCHED]) && !sig->it[CPUCLOCK_PROF].expires &&
	    !sig->it[CPUCLOCK_VIRT].expires && sig->rlim[RLIMIT_CPU].rlim_cur == RLIM_INFINITY) {
		// Nothing watches the process clock: stop summing it.
		stop_process_timers(tsk);
		sig->cputime_expires = {};
		return;
	}

	task_cputime cputime;
	// One snapshot serves the lists, the interval timers and the limit, so they are all judged at
	// the same moment.
	thread_group_cputimer(tsk, &cputime);
	const sample_t utime = cputime.utime;
	const sample_t ptime = utime + cputime.stime;

	sample_t prof_expires = collect_due(&timers[CPUCLOCK_PROF], ptime, firing);
	sample_t virt_expires = collect_due(&timers[CPUCLOCK_VIRT], utime, firing);
	sample_t sched_expires = collect_due(&timers[CPUCLOCK_SCHED], cputime.sum_exec_runtime, firing);

	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_PROF], &prof_expires, ptime, SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_VIRT], &virt_expires, utime, SIGVTALRM);

	unsigned long soft = sig->rlim[RLIMIT_CPU].rlim_cur;
	if (soft != RLIM_INFINITY) {
		const unsigned long psecs = cputime_to_secs(ptime);
		const unsigned long hard = sig->rlim[RLIMIT_CPU].rlim_max;
		if (psecs >= hard) {
			__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
			return;
		}
		if (psecs >= soft) {
			__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
			// With HZ at 100, a soft limit of 5 and a hard limit of 10, a process reaching 5
			// seconds gets SIGXCPU and its soft limit becomes 6. The value x below is then 600
			// jiffies, so the next warning is due a second later.
			if (soft < hard) {
				soft++;
				sig->rlim[RLIMIT_CPU].rlim_cur = soft;
			}
		}
		const sample_t x = secs_to_cputime(soft);
		if (!prof_expires || x < prof_expires)
			prof_expires = x;
	}

	// The caches hold exactly what is still pending, so that a passed expiry does not keep
	// the tick on the slow path.
	sig->cputime_expires.stime = (cputime_t)prof_expires;
	sig->cputime_expires.utime = (cputime_t)virt_expires;
	sig->cputime_expires.sum_exec_runtime = sched_expires;
}

// An expiry of 0 is skipped, as it stands for none. The second test adds utime to the sample
// because the stime expiry is on the PROF clock.
bool task_cputime_expired(const task_cputime *sample, const task_cputime *expires)
{
	if (expires->utime && sample->utime >= expires->utime)
		return true;
	if (expires->stime && sample->utime + sample->stime >= expires->stime)
		return true;
	if (expires->sum_exec_runtime && sample->sum_exec_runtime >= expires->sum_exec_runtime)
		return true;
	return false;
}

bool task_cputime_zero(const task_cputime *t)
{
	return !t->utime && !t->stime && !t->sum_exec_runtime;
}

// Whether anything of the task or its process may be due.
bool fastpath_timer_check(task_struct *tsk)
{
	if (!task_cputime_zero(&tsk->cputime_expires)) {
		task_cputime task_sample = {tsk->utime, tsk->stime, tsk->se.sum_exec_runtime};
		if (task_cputime_expired(&task_sample, &tsk->cputime_expires))
			return true;
	}
	signal_struct *sig = tsk->signal;
	// The group is sampled only when something is pending, since sampling takes the group timer's
	// lock and may have to start that timer by summing all threads.
	if (!task_cputime_zero(&sig->cputime_expires)) {
		task_cputime group_sample;
		thread_group_cputimer(tsk, &group_sample);
		if (task_cputime_expired(&group_sample, &sig->cputime_expires))
			return true;
	}
	// With a finite soft CPU-time limit the answer is yes at every tick, whatever the caches say.
	// That is why arm_timer may leave the limit's expiry in place of its own.
	return sig->rlim[RLIMIT_CPU].rlim_cur != RLIM_INFINITY;
}

// Sleeps by means of a timer on this function's own stack, so no return path may leave it on a
// list of the target or of the tick. On interruption rqtp is overwritten with the absolute expiry,
// and `it` receives the time left.
int do_cpu_nanosleep(const clockid_t which_clock, int flags, timespec *rqtp, itimerspec *it)
{
	k_itimer timer{};
	spin_lock_init(&timer.it_lock);
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	int error = posix_cpu_timer_create(&timer);
	if (error)
		return error;
	// No signal entry: firing wakes this task instead.
	timer.it_pid = reinterpret_cast<struct pid *>(current);

	itimerspec request = {};
	request.it_value = *rqtp;
	// Interrupts stay off while it_lock is held, because the tick takes the same lock in
	// run_posix_cpu_timers and would otherwise spin on a lock held by the code it interrupted.
	spin_lock_irq(&timer.it_lock);
	error = posix_cpu_timer_set(&timer, flags, &request, nullptr);
	if (error) {
		spin_unlock_irq(&timer.it_lock);
		posix_cpu_timer_del(&timer);
		return error;
	}
	while (!signal_pending(current)) {
		// Zero means fired, already due when set, or a requested time of zero, which
		// posix_cpu_timer_set never arms. In each case there is nothing to wait for.
		if (timer.it.cpu.expires == 0) {
			// Fired and unlinked: the deletion only drops the reference.
			posix_cpu_timer_del(&timer);
			spin_unlock_irq(&timer.it_lock);
			return 0;
		}
		// The state changes before it_lock is released. Firing needs that lock, so a wake-up can
		// only come after the change and is not lost before schedule().
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}

	// Interrupted: the absolute expiry for a restart, and what was left.
	sample_to_timespec(which_clock, timer.it.cpu.expires, rqtp);
	// Setting a zero time disarms the timer and reports in `it` what was left. That report is
	// filled in even when the result is TIMER_RETRY.
	itimerspec zero = {};
	error = posix_cpu_timer_set(&timer, 0, &zero, it);
	if (!error)
		error = posix_cpu_timer_del(&timer);
	spin_unlock_irq(&timer.it_lock);
	// The tick has it on its firing list: let it finish, then delete.
	while (error == TIMER_RETRY) {
		// The lock is dropped between attempts, because the tick needs it to clear the firing
		// mark.
		spin_lock_irq(&timer.it_lock);
		error = posix_cpu_timer_del(&timer);
		spin_unlock_irq(&timer.it_lock);
	}
	// Nothing left means that the timer fired before the signal was seen, so the sleep counts as
	// complete.
	if (it->it_value.tv_sec == 0 && it->it_value.tv_nsec == 0)
		return 0;
	return -ERESTART_RESTARTBLOCK;
}

// The k_clock entries of CLOCK_PROCESS_CPUTIME_ID and CLOCK_THREAD_CPUTIME_ID.
int process_cpu_clock_getres(const clockid_t, timespec *tp) { return posix_cpu_clock_getres(PROCESS_CLOCK, tp); }
int process_cpu_clock_get(const clockid_t, timespec *tp) { return posix_cpu_clock_get(PROCESS_CLOCK, tp); }
int process_cpu_timer_create(k_itimer *timer)
{
	// The generic id is replaced by the encoded one, because the later set, get and delete calls
	// read the kind of clock from it_clock.
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}
int process_cpu_nsleep(const clockid_t, int flags, timespec *rqtp, timespec __user *rmtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp, rmtp);
}
// Restarts do not come through this entry: posix_cpu_nsleep stores posix_cpu_nsleep_restart in the
// restart block itself.
long cpu_nsleep_restart_invalid(restart_block *) { return -EINVAL; }
int thread_cpu_clock_getres(const clockid_t, timespec *tp) { return posix_cpu_clock_getres(THREAD_CLOCK, tp); }
int thread_cpu_clock_get(const clockid_t, timespec *tp) { return posix_cpu_clock_get(THREAD_CLOCK, tp); }
int thread_cpu_timer_create(k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}
int thread_cpu_nsleep(const clockid_t, int, timespec *, timespec __user *) { return -EINVAL; }
}  // namespace

extern "C" {
// Nanoseconds in one jiffy, set in init_posix_cpu_timers and used by check_cpu_itimer to tell when
// the collected rounding error amounts to a whole jiffy.
u32 onecputick;

int posix_cpu_clock_getres(const clockid_t which_clock, timespec *tp)
{
	int error = check_clock(which_clock);
	if (!error) {
		tp->tv_sec = 0;
		// Rounded up, so that the resolution is not stated finer than it is: with HZ at 300 the
		// result is 3333334, not 3333333.
		tp->tv_nsec = (NSEC_PER_SEC + HZ - 1) / HZ;
		// Run time is counted in nanoseconds.
		if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
			tp->tv_nsec = 1;
	}
	return error;
}

// No CPU clock can be set. A valid one gives -EPERM, while an invalid one gives the error of
// check_clock.
int posix_cpu_clock_set(const clockid_t which_clock, const timespec *)
{
	int error = check_clock(which_clock);
	return error ? error : -EPERM;
}

int posix_cpu_clock_get(const clockid_t which_clock, timespec *tp)
{
	const pid_t pid = CPUCLOCK_PID(which_clock);
	int error = -EINVAL;
	sample_t rtn = 0;

	if (CPUCLOCK_WHICH(which_clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (pid == 0) {
		if (CPUCLOCK_PERTHREAD(which_clock)) {
			rtn = cpu_clock_sample(which_clock, current);
		} else {
			read_lock(&tasklist_lock);
			rtn = cpu_clock_sample_group(which_clock, current);
			read_unlock(&tasklist_lock);
		}
		error = 0;
	} else {
		read_lock(&tasklist_lock);
		task_struct *p = find_task_by_vpid(pid);
		if (p) {
			if (CPUCLOCK_PERTHREAD(which_clock)) {
				if (same_thread_group(p, current)) {
					rtn = cpu_clock_sample(which_clock, p);
					error = 0;
				}
			} else if (thread_group_leader(p) && p->signal) {
				// A leader without a signal structure has been reaped and has no totals left to
				// read, so the error stays -EINVAL.
				rtn = cpu_clock_sample_group(which_clock, p);
				error = 0;
			}
		}
		read_unlock(&tasklist_lock);
	}
	if (error)
		return error;
	sample_to_timespec(which_clock, rtn, tp);
	return 0;
}

int posix_cpu_timer_create(k_itimer *new_timer)
{
	const clockid_t clock = new_timer->it_clock;
	if (CPUCLOCK_WHICH(clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	INIT_LIST_HEAD(&new_timer->it.cpu.entry);
	new_timer->it.cpu.expires = 0;
	new_timer->it.cpu.incr = 0;
	new_timer->it.cpu.firing = 0;
	new_timer->it.cpu.task = nullptr;

	const pid_t pid = CPUCLOCK_PID(clock);
	task_struct *p;
	read_lock(&tasklist_lock);
	if (CPUCLOCK_PERTHREAD(clock)) {
		if (pid == 0) {
			p = current;
		} else {
			p = find_task_by_vpid(pid);
			if (p && !same_thread_group(p, current))
				p = nullptr;
		}
	} else {
		if (pid == 0) {
			p = current->group_leader;
		} else {
			p = find_task_by_vpid(pid);
			if (p && !thread_group_leader(p))
				p = nullptr;
		}
	}
	new_timer->it.cpu.task = p;
	int ret = 0;
	// The reference is taken before tasklist_lock is dropped, so the task cannot vanish between
	// lookup and use. It is given back by posix_cpu_timer_del, or earlier by whichever call finds
	// the target dead; each of them also clears the pointer, so it is dropped once.
	if (p)
		get_task_struct(p);
	else
		ret = -EINVAL;
	read_unlock(&tasklist_lock);
	return ret;
}

// Returns TIMER_RETRY, and keeps the reference, while the tick has the timer on its firing list;
// unlinking it here would disturb a list that siglock does not protect. The caller must release
// it_lock and try again. A null task means that the reference is already gone and nothing remains
// to be done.
int posix_cpu_timer_del(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	int ret = 0;
	if (!p)
		return 0;
	read_lock(&tasklist_lock);
	if (!p->signal) {
		// A reaped target left its lists at exit.
		BUG_ON(!list_empty(&timer->it.cpu.entry));
	} else {
		spin_lock(&p->sighand->siglock);
		if (timer->it.cpu.firing)
			ret = TIMER_RETRY;
		else
			list_del_init(&timer->it.cpu.entry);
		spin_unlock(&p->sighand->siglock);
	}
	read_unlock(&tasklist_lock);
	if (!ret) {
		put_task_struct(p);
		timer->it.cpu.task = nullptr;
	}
	return ret;
}

// The caller holds it_lock; tasklist_lock and then siglock are taken inside it. On TIMER_RETRY the
// new setting has not been applied, though the old one has been reported.
int posix_cpu_timer_set(k_itimer *timer, int flags, itimerspec *new_setting, itimerspec *old_setting)
{
	task_struct *p = timer->it.cpu.task;
	const clockid_t clock = timer->it_clock;
	if (!p)
		return -ESRCH;
	sample_t new_expires = timespec_to_sample(clock, &new_setting->it_value);

	read_lock(&tasklist_lock);
	if (!p->signal) {
		read_unlock(&tasklist_lock);
		put_task_struct(p);
		timer->it.cpu.task = nullptr;
		return -ESRCH;
	}

	spin_lock(&p->sighand->siglock);
	sample_t old_expires = timer->it.cpu.expires;
	// Saved now because the new interval overwrites it before the old setting is written out at
	// the end.
	const sample_t old_incr = timer->it.cpu.incr;
	int ret = 0;
	if (timer->it.cpu.firing) {
		// The tick holds it on its firing list: it must not fire, and the caller retries.
		timer->it.cpu.firing = -1;
		ret = TIMER_RETRY;
	} else {
		list_del_init(&timer->it.cpu.entry);
	}

	const sample_t val = CPUCLOCK_PERTHREAD(clock) ? cpu_clock_sample(clock, p) : cpu_timer_sample_group(clock, p);

	if (old_setting) {
		if (old_expires == 0) {
			old_setting->it_value = {};
		} else {
			bump_cpu_timer(timer, val);
			if (val < timer->it.cpu.expires) {
				old_expires = timer->it.cpu.expires - val;
				sample_to_timespec(clock, old_expires, &old_setting->it_value);
			} else {
				// Due but not yet fired is reported as one nanosecond, since a value of zero would
				// read as disarmed.
				old_setting->it_value.tv_sec = 0;
				old_setting->it_value.tv_nsec = 1;
			}
		}
	}

	if (ret) {
		spin_unlock(&p->sighand->siglock);
		read_unlock(&tasklist_lock);
		goto out;
	}

	// At a clock value of 500, a relative 200 becomes 700 and is armed, while an absolute 300 has
	// already passed and fires below. Zero is never made absolute, so it disarms the timer.
	if (new_expires && !(flags & TIMER_ABSTIME))
		new_expires += val;
	timer->it.cpu.expires = new_expires;
	if (new_expires && !notify_none(timer) && val < new_expires)
		arm_timer(timer);
	spin_unlock(&p->sighand->siglock);
	read_unlock(&tasklist_lock);

	// The interval has to be in place before the firing below, because cpu_timer_fire uses it to
	// tell a one-shot timer from a periodic one.
	timer->it.cpu.incr = timespec_to_sample(clock, &new_setting->it_interval);
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timer->it_overrun_last = 0;
	// Starting at -1 makes the first expiry count as none: bump_cpu_timer adds one for each period
	// passed, so a timer handled on time ends at 0 overruns.
	timer->it_overrun = -1;

	// Fired only now, after both locks are released, because re-arming a periodic timer would take
	// them again.
	if (new_expires && !notify_none(timer) && !(val < new_expires))
		cpu_timer_fire(timer);

out:
	if (old_setting)
		sample_to_timespec(clock, old_incr, &old_setting->it_interval);
	return ret;
}

void posix_cpu_timer_get(k_itimer *timer, itimerspec *itp)
{
	const clockid_t clock = timer->it_clock;
	task_struct *p = timer->it.cpu.task;
	sample_t now;
	bool clear_dead;

	sample_to_timespec(clock, timer->it.cpu.incr, &itp->it_interval);
	if (timer->it.cpu.expires == 0) {
		itp->it_value = {};
		return;
	}
	if (!p)
		goto dead;

	if (CPUCLOCK_PERTHREAD(clock)) {
		now = cpu_clock_sample(clock, p);
		clear_dead = p->exit_state != 0;
	} else {
		read_lock(&tasklist_lock);
		if (!p->signal) {
			// Reaped: no sample can be had any more.
			put_task_struct(p);
			timer->it.cpu.task = nullptr;
			read_unlock(&tasklist_lock);
			goto dead;
		}
		now = cpu_timer_sample_group(clock, p);
		// A dead leader is not enough: while other threads live, the process clock still advances
		// and the timer stays valid.
		clear_dead = p->exit_state && thread_group_empty(p);
		read_unlock(&tasklist_lock);
	}

	if (notify_none(timer)) {
		// A one-shot SIGEV_NONE timer is in no list, so nothing else notices that it has passed;
		// it is marked as disarmed here.
		if (timer->it.cpu.incr == 0 && timer->it.cpu.expires <= now) {
			timer->it.cpu.expires = 0;
			itp->it_value = {};
			return;
		}
		bump_cpu_timer(timer, now);
	}
	if (clear_dead) {
		clear_dead_task(timer, now);
		goto dead;
	}
	if (now < timer->it.cpu.expires) {
		sample_to_timespec(clock, timer->it.cpu.expires - now, &itp->it_value);
	} else {
		itp->it_value.tv_sec = 0;
		itp->it_value.tv_nsec = 1;
	}
	return;

dead:
	// Without a target the expiry holds the time that was left.
	sample_to_timespec(clock, timer->it.cpu.expires, &itp->it_value);
}

// Re-arms a periodic timer after its signal. The expiry is moved on before arm_timer, which sorts
// by it, and the overruns collected on the way are saved for reporting before the count starts
// again at -1.
void posix_cpu_timer_schedule(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	const clockid_t clock = timer->it_clock;
	sample_t now;

	if (!p)
		goto out;
	if (CPUCLOCK_PERTHREAD(clock)) {
		now = cpu_clock_sample(clock, p);
		bump_cpu_timer(timer, now);
		if (p->exit_state) {
			clear_dead_task(timer, now);
			goto out;
		}
		read_lock(&tasklist_lock);
		spin_lock(&p->sighand->siglock);
	} else {
		read_lock(&tasklist_lock);
		if (!p->signal) {
			put_task_struct(p);
			timer->it.cpu.task = nullptr;
			// Without a signal structure the process clock cannot be sampled, so the time left is
			// unknown and the timer ends up disarmed.
			timer->it.cpu.expires = 0;
			read_unlock(&tasklist_lock);
			goto out;
		}
		if (p->exit_state && thread_group_empty(p)) {
			now = cpu_timer_sample_group(clock, p);
			read_unlock(&tasklist_lock);
			clear_dead_task(timer, now);
			goto out;
		}
		spin_lock(&p->sighand->siglock);
		now = cpu_timer_sample_group(clock, p);
		bump_cpu_timer(timer, now);
	}
	arm_timer(timer);
	spin_unlock(&p->sighand->siglock);
	read_unlock(&tasklist_lock);

out:
	timer->it_overrun_last = timer->it_overrun;
	timer->it_overrun = -1;
	++timer->it_requeue_pending;
}

void run_posix_cpu_timers(task_struct *tsk)
{
	// The checks below use both signal and sighand, so a task that has lost either, or is on its
	// way out, is left alone.
	if ((tsk->flags & TASKF_EXITING) || tsk->exit_state || !tsk->signal || !tsk->sighand)
		return;
	if (!fastpath_timer_check(tsk))
		return;

	LIST_HEAD(firing);
	// Collecting and firing are separate because of lock order: posix_cpu_timer_set takes siglock
	// while it_lock is held, so taking it_lock under siglock here could deadlock.
	spin_lock(&tsk->sighand->siglock);
	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);
	spin_unlock(&tsk->sighand->siglock);

	// Each timer under its own lock, after siglock: set and delete see `firing` meanwhile.
	while (!list_empty(&firing)) {
		cpu_timer_list *t = list_first_entry(&firing, cpu_timer_list, entry);
		k_itimer *timer = container_of(t, k_itimer, it.cpu);
		spin_lock(&timer->it_lock);
		list_del_init(&t->entry);
		// Read and cleared under it_lock, after the unlinking: once the lock is released, a
		// waiting set or delete finds the timer off the list and free to change. A value of -1
		// means that a new setting came in between, so the old expiry is dropped silently.
		const int cpu_firing = t->firing;
		t->firing = 0;
		if (cpu_firing >= 0)
			cpu_timer_fire(timer);
		spin_unlock(&timer->it_lock);
	}
}

int posix_cpu_nsleep(const clockid_t which_clock, int flags, timespec *rqtp, timespec __user *rmtp)
{
	// A thread cannot sleep on its own run time: it would never advance.
	if (CPUCLOCK_PERTHREAD(which_clock) &&
	    (CPUCLOCK_PID(which_clock) == 0 || CPUCLOCK_PID(which_clock) == current->pid))
		return -EINVAL;

	itimerspec it;
	int error = do_cpu_nanosleep(which_clock, flags, rqtp, &it);
	if (error == -ERESTART_RESTARTBLOCK) {
		// An absolute sleep can simply be started again with the same arguments, so it needs
		// neither a restart block nor the time left.
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;
		if (rmtp && copy_to_user(rmtp, &it.it_value, sizeof(*rmtp)))
			return -EFAULT;
		restart_block *restart = &current_thread_info()->restart_block;
		restart->fn = posix_cpu_nsleep_restart;
		restart->arg0 = (unsigned long)which_clock;
		restart->arg1 = (unsigned long)rmtp;
		// By now rqtp holds the absolute expiry written by do_cpu_nanosleep, not the length the
		// caller asked for.
		restart->arg2 = (unsigned long)rqtp->tv_sec;
		restart->arg3 = (unsigned long)rqtp->tv_nsec;
	}
	return error;
}

long posix_cpu_nsleep_restart(restart_block *restart)
{
	const clockid_t which_clock = (clockid_t)restart->arg0;
	auto *rmtp = reinterpret_cast<timespec __user *>(restart->arg1);
	timespec t;
	t.tv_sec = (time_t)restart->arg2;
	t.tv_nsec = (long)restart->arg3;
	// Reset first, so that the block does not point back here unless this sleep is interrupted as
	// well.
	restart->fn = do_no_restart_syscall;

	itimerspec it;
	// Always absolute, so CPU time used between the interruption and the restart counts towards
	// the sleep, and repeated signals do not lengthen it.
	int error = do_cpu_nanosleep(which_clock, TIMER_ABSTIME, &t, &it);
	if (error == -ERESTART_RESTARTBLOCK) {
		if (rmtp && copy_to_user(rmtp, &it.it_value, sizeof(*rmtp)))
			return -EFAULT;
		restart->fn = posix_cpu_nsleep_restart;
		restart->arg0 = (unsigned long)which_clock;
		restart->arg1 = (unsigned long)rmtp;
		restart->arg2 = (unsigned long)t.tv_sec;
		restart->arg3 = (unsigned long)t.tv_nsec;
	}
	return error;
}

void init_posix_cpu_timers(void)
{
	k_clock process = {.res = 0,
			   .clock_getres = process_cpu_clock_getres,
			   .clock_set = do_posix_clock_nosettime,
			   .clock_get = process_cpu_clock_get,
			   .timer_create = process_cpu_timer_create,
			   .nsleep = process_cpu_nsleep,
			   .nsleep_restart = cpu_nsleep_restart_invalid,
			   .timer_set = nullptr,
			   .timer_del = nullptr,
			   .timer_get = nullptr};
	k_clock thread = {.res = 0,
			  .clock_getres = thread_cpu_clock_getres,
			  .clock_set = do_posix_clock_nosettime,
			  .clock_get = thread_cpu_clock_get,
			  .timer_create = thread_cpu_timer_create,
			  .nsleep = thread_cpu_nsleep,
			  .nsleep_restart = cpu_nsleep_restart_invalid,
			  .timer_set = nullptr,
			  .timer_del = nullptr,
			  .timer_get = nullptr};
	register_posix_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	register_posix_clock(CLOCK_THREAD_CPUTIME_ID, &thread);

	timespec ts;
	jiffies_to_timespec(1, &ts);
	onecputick = (u32)ts.tv_nsec;
	// Only the nanosecond part is kept above, so onecputick is right only if a jiffy is shorter
	// than a second.
	WARN_ON(ts.tv_sec != 0);
}
}

static int __init init_posix_cpu_timers_call(void)
{
	init_posix_cpu_timers();
	return 0;
}
__initcall(init_posix_cpu_timers_call);
