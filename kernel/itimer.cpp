// The three interval timers of a process: ITIMER_REAL on the process's hrtimer, ITIMER_VIRTUAL
// and ITIMER_PROF on its CPU time; and alarm, which is ITIMER_REAL in whole seconds.
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>
#include <trace/timer.h>

// The interval timers' tracepoints (the CPU-time timers fire itimer_expire too).
DEFINE_TRACE(itimer_state)
DEFINE_TRACE(itimer_expire)

namespace {

// Remaining time of ITIMER_REAL; an active timer never reports 0.
timeval itimer_get_remtime(hrtimer *timer)
{
	ktime_t rem = hrtimer_get_remaining(timer);
	if (hrtimer_active(timer)) {
		if (rem <= 0)
			rem = NSEC_PER_USEC;
	} else {
		rem = 0;
	}
	return ns_to_timeval(rem);
}

bool timeval_valid_itimer(const timeval *tv)
{
	return tv->tv_sec >= 0 && tv->tv_usec >= 0 && tv->tv_usec < USEC_PER_SEC;
}

inline ktime_t timeval_to_ktime(const timeval tv) { return ktime_set(tv.tv_sec, (unsigned long)tv.tv_usec * NSEC_PER_USEC); }

// The process's CPU clock for an interval timer: PROF user + system, VIRT user only.
cputime_t cpu_itimer_sample(task_struct *tsk, unsigned int clock_id)
{
	task_cputime times;
	thread_group_cputimer(tsk, &times);
	return clock_id == CPUCLOCK_PROF ? times.utime + times.stime : times.utime;
}

void get_cpu_itimer(task_struct *tsk, unsigned int clock_id, itimerval *value)
{
	cpu_itimer *it = &tsk->signal->it[clock_id];
	spin_lock_irq(&tsk->sighand->siglock);
	cputime_t cval = it->expires;
	cputime_t cinterval = it->incr;
	if (cval) {
		cputime_t now = cpu_itimer_sample(tsk, clock_id);
		// Due but not yet fired: one jiffy left.
		cval = cval > now ? cval - now : 1;
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	jiffies_to_timeval(cval, &value->it_value);
	jiffies_to_timeval(cinterval, &value->it_interval);
}

// Rounding error of a jiffy count against the exact nanoseconds, 0 if not positive.
u32 cpu_itimer_error(cputime_t jif, s64 ns)
{
	s64 err = (s64)jif * TICK_NSEC - ns;
	return err > 0 ? (u32)err : 0;
}

void set_cpu_itimer(task_struct *tsk, unsigned int clock_id, const itimerval *value, itimerval *ovalue)
{
	cpu_itimer *it = &tsk->signal->it[clock_id];
	cputime_t nval = timeval_to_jiffies(&value->it_value);
	cputime_t ninterval = timeval_to_jiffies(&value->it_interval);
	u32 error = cpu_itimer_error(nval, (s64)value->it_value.tv_sec * NSEC_PER_SEC +
						  (s64)value->it_value.tv_usec * NSEC_PER_USEC);
	u32 incr_error = cpu_itimer_error(ninterval, (s64)value->it_interval.tv_sec * NSEC_PER_SEC +
							     (s64)value->it_interval.tv_usec * NSEC_PER_USEC);

	spin_lock_irq(&tsk->sighand->siglock);
	cputime_t oval = it->expires;
	cputime_t ointerval = it->incr;
	if (oval || nval) {
		// One more jiffy so that it never fires early.
		if (nval)
			nval += 1;
		set_process_cpu_timer(tsk, clock_id, &nval, &oval);
	}
	it->expires = nval;
	it->incr = ninterval;
	it->error = error;
	it->incr_error = incr_error;
	trace_itimer_state(clock_id == CPUCLOCK_VIRT ? ITIMER_VIRTUAL : ITIMER_PROF, value, nval);
	spin_unlock_irq(&tsk->sighand->siglock);

	if (ovalue) {
		jiffies_to_timeval(oval, &ovalue->it_value);
		jiffies_to_timeval(ointerval, &ovalue->it_interval);
	}
}
}  // namespace

extern "C" {

hrtimer_restart it_real_fn(hrtimer *timer)
{
	signal_struct *sig = container_of(timer, signal_struct, real_timer);
	trace_itimer_expire(ITIMER_REAL, sig->leader_pid, 0);
	// A periodic timer is re-armed when the signal is dequeued.
	kill_pid_info(SIGALRM, SEND_SIG_PRIV, sig->leader_pid);
	return HRTIMER_NORESTART;
}

int do_getitimer(int which, itimerval *value)
{
	task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL:
		spin_lock_irq(&tsk->sighand->siglock);
		value->it_value = itimer_get_remtime(&tsk->signal->real_timer);
		value->it_interval = ns_to_timeval(tsk->signal->it_real_incr);
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	case ITIMER_VIRTUAL:
		get_cpu_itimer(tsk, CPUCLOCK_VIRT, value);
		return 0;
	case ITIMER_PROF:
		get_cpu_itimer(tsk, CPUCLOCK_PROF, value);
		return 0;
	default:
		return -EINVAL;
	}
}

int do_setitimer(int which, itimerval *value, itimerval *ovalue)
{
	task_struct *tsk = current;
	if (!timeval_valid_itimer(&value->it_value) || !timeval_valid_itimer(&value->it_interval))
		return -EINVAL;

	switch (which) {
	case ITIMER_REAL: {
		hrtimer *timer = &tsk->signal->real_timer;
		for (;;) {
			spin_lock_irq(&tsk->sighand->siglock);
			if (ovalue) {
				ovalue->it_value = itimer_get_remtime(timer);
				ovalue->it_interval = ns_to_timeval(tsk->signal->it_real_incr);
			}
			if (hrtimer_try_to_cancel(timer) >= 0)
				break;
			// The callback runs: let it finish.
			spin_unlock_irq(&tsk->sighand->siglock);
		}
		ktime_t expires = timeval_to_ktime(value->it_value);
		if (expires != 0) {
			tsk->signal->it_real_incr = timeval_to_ktime(value->it_interval);
			timer->function = it_real_fn;
			hrtimer_start(timer, expires, HRTIMER_MODE_REL);
		} else {
			tsk->signal->it_real_incr = 0;
		}
		trace_itimer_state(ITIMER_REAL, value, 0);
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	}
	case ITIMER_VIRTUAL:
		set_cpu_itimer(tsk, CPUCLOCK_VIRT, value, ovalue);
		return 0;
	case ITIMER_PROF:
		set_cpu_itimer(tsk, CPUCLOCK_PROF, value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

unsigned int alarm_setitimer(unsigned int seconds)
{
	itimerval it_new{}, it_old{};
	if (seconds > (unsigned int)TIME_T_MAX)
		seconds = (unsigned int)TIME_T_MAX;
	it_new.it_value.tv_sec = (long)seconds;
	do_setitimer(ITIMER_REAL, &it_new, &it_old);

	// A pending alarm never reports 0; half a second or more rounds up.
	if ((!it_old.it_value.tv_sec && it_old.it_value.tv_usec) || it_old.it_value.tv_usec >= 500000)
		it_old.it_value.tv_sec++;
	return (unsigned int)it_old.it_value.tv_sec;
}

long sys_getitimer(int which, itimerval __user *value)
{
	if (!value)
		return -EFAULT;
	itimerval get_buffer;
	int error = do_getitimer(which, &get_buffer);
	if (!error && copy_to_user(value, &get_buffer, sizeof(get_buffer)))
		error = -EFAULT;
	return error;
}

long sys_setitimer(int which, itimerval __user *value, itimerval __user *ovalue)
{
	itimerval set_buffer{}, get_buffer;
	if (value && copy_from_user(&set_buffer, value, sizeof(set_buffer)))
		return -EFAULT;
	int error = do_setitimer(which, &set_buffer, ovalue ? &get_buffer : nullptr);
	if (error || !ovalue)
		return error;
	if (copy_to_user(ovalue, &get_buffer, sizeof(get_buffer)))
		return -EFAULT;
	return 0;
}

long sys_alarm(unsigned int seconds) { return alarm_setitimer(seconds); }
}
