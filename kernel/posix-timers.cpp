// POSIX clocks and timers: the table of clock operations, and per-process timers on hrtimers
// whose expiry queues a preallocated signal, re-armed when that signal is dequeued.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

namespace {
// Clock system calls check the id with invalid_clockid, then go to the CPU-clock functions for a
// negative id, to the operation in posix_clocks, or to the common routine where that slot is null.
// System calls on an existing timer find it by id through lock_timer and work on it under its
// it_lock. An expiry runs posix_timer_fn, which queues the signal, and do_schedule_next_timer
// later starts a periodic timer again. The it_requeue_pending counter ties a queued signal to the
// setting that produced it. Cancelling may answer TIMER_RETRY, and callers then drop it_lock and
// try again, because the running callback needs that lock.
constexpr int COARSE_RES = 4000250;
// An ignored fast periodic timer costs at most one expiry per this many ns.
constexpr ktime_t IGNORED_TIMER_MIN_DELAY = 4000000;

k_clock posix_clocks[MAX_CLOCKS];
kmem_cache *posix_timers_cache;
struct idr posix_timers_id;
DEFINE_SPINLOCK(idr_lock);

bool invalid_clockid(const clockid_t which_clock)
{
	if (which_clock < 0)
		return false;  // CPU clocks check for themselves
	if ((unsigned)which_clock >= MAX_CLOCKS)
		return true;
	// The table starts zeroed, so an entry with neither a getres hook nor a resolution counts as
	// unregistered. A new clock must supply one of the two, or its id is refused whatever other
	// hooks it has.
	return !posix_clocks[which_clock].clock_getres && !posix_clocks[which_clock].res;
}

// Common operations.

int common_clock_getres(const clockid_t which_clock, timespec *tp)
{
	tp->tv_sec = 0;
	// The resolution is stored in nanoseconds and goes straight into tv_nsec, so it must stay
	// below 1000000000.
	tp->tv_nsec = posix_clocks[which_clock].res;
	return 0;
}

int common_clock_get(clockid_t, timespec *tp)
{
	getnstimeofday(tp);
	return 0;
}

int common_clock_set(const clockid_t, timespec *tp) { return do_sys_settimeofday(tp, nullptr); }

int common_timer_create(k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

int common_nsleep(const clockid_t which_clock, int flags, timespec *tsave, timespec __user *rmtp)
{
	return (int)hrtimer_nanosleep(tsave, rmtp, (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      which_clock);
}

// Needs it_lock held, because reading a periodic timer can also move its expiry forward and add to
// it_overrun.
void common_timer_get(k_itimer *timr, itimerspec *cur_setting)
{
	hrtimer *timer = &timr->it.real.timer;
	*cur_setting = {};
	ktime_t iv = timr->it.real.interval;

	// A one-shot timer that has a signal and is no longer queued reports all zeros. One with
	// SIGEV_NONE is never queued, so being inactive says nothing about it and its expiry is
	// compared with the clock below.
	if (iv)
		cur_setting->it_interval = ktime_to_timespec(iv);
	else if (!hrtimer_active(timer) && (timr->it_sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE)
		return;

	ktime_t now = hrtimer_cb_get_time(timer);
	// A periodic timer whose signal waits for delivery (or that has no signal) has not been
	// forwarded by its callback: do it here, counting the overruns.
	if (iv && ((timr->it_requeue_pending & REQUEUE_PENDING) ||
		   (timr->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE))
		timr->it_overrun += (int)hrtimer_forward(timer, now, iv);

	ktime_t remaining = ktime_sub(hrtimer_get_expires(timer), now);
	if (remaining <= 0) {
		// Due but not yet run: 1 ns; a timer without a signal that is over reports 0.
		if ((timr->it_sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE)
			cur_setting->it_value.tv_nsec = 1;
	} else {
		cur_setting->it_value = ktime_to_timespec(remaining);
	}
}

hrtimer_restart posix_timer_fn(hrtimer *timer);

int common_timer_set(k_itimer *timr, int flags, itimerspec *new_setting, itimerspec *old_setting)
{
	hrtimer *timer = &timr->it.real.timer;

	if (old_setting)
		common_timer_get(timr, old_setting);

	// Clearing the interval before the cancel keeps a callback that is already waiting for it_lock
	// from re-arming the timer. The period is lost here even if the cancel fails, so the old
	// setting has to be read first.
	timr->it.real.interval = 0;
	if (hrtimer_try_to_cancel(timer) < 0)
		return TIMER_RETRY;

	// Moves to a new even value so that a signal still queued from the old setting no longer
	// matches. With REQUEUE_PENDING as bit 0, both 4 and 5 become 6, and a signal stamped 5 will
	// not re-arm the timer in do_schedule_next_timer.
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timr->it_overrun_last = 0;

	// A zero it_value disarms the timer. The interval stays 0 as set above, whatever it_interval
	// asked for.
	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;

	hrtimer_mode mode = (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	// The timer is set up anew on each arming because the mode helps choose its base: a relative
	// CLOCK_REALTIME timer runs on the monotonic base, so steps of the wall clock do not move it.
	// The callback is assigned after this, since the initialisation clears the structure.
	hrtimer_init(&timr->it.real.timer, timr->it_clock, mode);
	timr->it.real.timer.function = posix_timer_fn;
	hrtimer_set_expires(timer, timespec_to_ktime(new_setting->it_value));
	timr->it.real.interval = timespec_to_ktime(new_setting->it_interval);

	// Without a signal the timer only keeps time: make it absolute and leave it unqueued.
	if ((timr->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		// common_timer_get subtracts the current time from the expiry, so a relative value must
		// become absolute. ktime_add_safe caps a huge sum at the largest time instead of letting
		// it wrap negative.
		if (mode == HRTIMER_MODE_REL)
			hrtimer_set_expires(timer, ktime_add_safe(hrtimer_get_expires(timer), hrtimer_cb_get_time(timer)));
		return 0;
	}
	hrtimer_start_expires(timer, mode);
	return 0;
}

// Gives TIMER_RETRY when the callback is running. The caller must then release it_lock, or the
// callback could never finish; with the interval already 0 it will not re-arm.
int common_timer_del(k_itimer *timer)
{
	timer->it.real.interval = 0;
	if (hrtimer_try_to_cancel(&timer->it.real.timer) < 0)
		return TIMER_RETRY;
	return 0;
}

// Registered operations of the fixed clocks.

int posix_ktime_get_ts(clockid_t, timespec *tp)
{
	ktime_get_ts(tp);
	return 0;
}

int posix_get_monotonic_raw(clockid_t, timespec *tp)
{
	getrawmonotonic(tp);
	return 0;
}

int posix_get_realtime_coarse(clockid_t, timespec *tp)
{
	*tp = current_kernel_time();
	return 0;
}

int posix_get_monotonic_coarse(clockid_t, timespec *tp)
{
	*tp = get_monotonic_coarse();
	return 0;
}

int posix_get_coarse_res(const clockid_t, timespec *tp)
{
	*tp = ktime_to_timespec(COARSE_RES);
	return 0;
}

// The hrtimer bases exist for the wall and monotonic clocks only: the raw clock reports the
// monotonic base's resolution instead of reading past them.
int posix_raw_getres(const clockid_t, timespec *tp) { return hrtimer_get_res(CLOCK_MONOTONIC, tp); }

// Serves clocks that have no hrtimer base: with the slot left null, common_timer_create would hand
// their id to hrtimer_init.
int no_timer_create(k_itimer *) { return -EOPNOTSUPP; }

int no_nsleep(const clockid_t, int, timespec *, timespec __user *) { return -EOPNOTSUPP; }

// Dispatch: CPU clocks, the entry's operation, or the common one.

int clock_getres_dispatch(clockid_t which_clock, timespec *tp)
{
	if (which_clock < 0)
		return posix_cpu_clock_getres(which_clock, tp);
	if (posix_clocks[which_clock].clock_getres)
		return posix_clocks[which_clock].clock_getres(which_clock, tp);
	return common_clock_getres(which_clock, tp);
}

int clock_get_dispatch(clockid_t which_clock, timespec *tp)
{
	if (which_clock < 0)
		return posix_cpu_clock_get(which_clock, tp);
	if (posix_clocks[which_clock].clock_get)
		return posix_clocks[which_clock].clock_get(which_clock, tp);
	return common_clock_get(which_clock, tp);
}

// Call with it_lock held. A TIMER_RETRY from the chosen routine is passed on unchanged, for the
// caller to unlock and repeat.
int timer_set_dispatch(k_itimer *timr, int flags, itimerspec *new_setting, itimerspec *old_setting)
{
	if (timr->it_clock < 0)
		return posix_cpu_timer_set(timr, flags, new_setting, old_setting);
	if (posix_clocks[timr->it_clock].timer_set)
		return posix_clocks[timr->it_clock].timer_set(timr, flags, new_setting, old_setting);
	return common_timer_set(timr, flags, new_setting, old_setting);
}

void timer_get_dispatch(k_itimer *timr, itimerspec *cur)
{
	if (timr->it_clock < 0)
		posix_cpu_timer_get(timr, cur);
	else if (posix_clocks[timr->it_clock].timer_get)
		posix_clocks[timr->it_clock].timer_get(timr, cur);
	else
		common_timer_get(timr, cur);
}

int timer_del_dispatch(k_itimer *timr)
{
	if (timr->it_clock < 0)
		return posix_cpu_timer_del(timr);
	if (posix_clocks[timr->it_clock].timer_del)
		return posix_clocks[timr->it_clock].timer_del(timr);
	return common_timer_del(timr);
}

int timer_create_dispatch(k_itimer *timr)
{
	if (timr->it_clock < 0)
		return posix_cpu_timer_create(timr);
	if (posix_clocks[timr->it_clock].timer_create)
		return posix_clocks[timr->it_clock].timer_create(timr);
	return common_timer_create(timr);
}

// Timers.

// The timer of this id if it belongs to the caller's process, locked with interrupts off.
k_itimer *lock_timer(int timer_id, unsigned long *flags)
{
	// idr_lock stays held until it_lock is taken, so the timer cannot leave the table and be freed
	// between the lookup and the lock. The order is idr_lock first, then it_lock. The interrupt
	// state saved here is restored by unlock_timer, after idr_lock has been dropped without
	// touching it.
	spin_lock_irqsave(&idr_lock, *flags);
	auto *timr = (k_itimer *)idr_find(&posix_timers_id, timer_id);
	if (timr) {
		spin_lock(&timr->it_lock);
		// Turns away timers of other processes, and also those half created or being deleted,
		// whose it_signal is null.
		if (timr->it_signal == current->signal) {
			spin_unlock(&idr_lock);
			return timr;
		}
		spin_unlock(&timr->it_lock);
	}
	spin_unlock_irqrestore(&idr_lock, *flags);
	return nullptr;
}

inline void unlock_timer(k_itimer *timr, unsigned long flags) { spin_unlock_irqrestore(&timr->it_lock, flags); }

k_itimer *alloc_posix_timer(void)
{
	auto *tmr = (k_itimer *)kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL);
	if (!tmr)
		return nullptr;
	// The signal entry is allocated now, while sleeping is allowed, because the expiry runs in a
	// context that cannot wait for memory.
	tmr->sigq = sigqueue_alloc();
	if (!tmr->sigq) {
		kmem_cache_free(posix_timers_cache, tmr);
		return nullptr;
	}
	tmr->sigq->info = {};
	return tmr;
}

constexpr bool IT_ID_SET = true;
constexpr bool IT_ID_NOT_SET = false;

// Call without it_lock, since idr_lock is taken here and lock_timer nests the two the other way
// round. A lookup that is still spinning on it_lock holds idr_lock, so the removal waits for it to
// finish before the memory is freed. A creation that failed early arrives with a null it_pid,
// which put_pid accepts.
void release_posix_timer(k_itimer *tmr, bool it_id_set)
{
	if (it_id_set) {
		spin_irqsave_guard guard(&idr_lock);
		idr_remove(&posix_timers_id, tmr->it_id);
	}
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	kmem_cache_free(posix_timers_cache, tmr);
}

// The target of a user's sigevent: a thread of the caller's group for thread-directed
// notification, else the group leader; null when the request is invalid.
struct pid *good_sigevent(const sigevent *event)
{
	task_struct *rtn = current->group_leader;
	if ((event->sigev_notify & SIGEV_THREAD_ID) &&
	    (!(rtn = find_task_by_vpid(event->sigev_notify_thread_id)) || !same_thread_group(rtn, current) ||
	     (event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_SIGNAL))
		return nullptr;
	// SIGEV_NONE sends nothing, so its signal number is not checked.
	if (((event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE) &&
	    (event->sigev_signo <= 0 || event->sigev_signo > _NSIG))
		return nullptr;
	return task_pid(rtn);
}

hrtimer_restart posix_timer_fn(hrtimer *timer)
{
	k_itimer *timr = container_of(timer, k_itimer, it.real.timer);
	hrtimer_restart ret = HRTIMER_NORESTART;
	unsigned long flags;
	int si_private = 0;

	spin_lock_irqsave(&timr->it_lock, flags);
	// The increment makes the counter odd, which marks a signal as pending, and the same value
	// travels in the signal. From 4 it becomes 5, and only a dequeued signal carrying 5 re-arms
	// the timer. A one-shot timer leaves the counter alone and sends 0.
	if (timr->it.real.interval != 0)
		si_private = ++timr->it_requeue_pending;

	if (posix_timer_event(timr, si_private)) {
		// Ignored: a periodic timer re-arms here, no faster than one expiry per 4 ms.
		if (timr->it.real.interval != 0) {
			ktime_t now = hrtimer_cb_get_time(timer);
			// Pretending that it is 4 ms later makes hrtimer_forward skip the expiries in between
			// while still counting them. A 1 ms timer handled exactly at its expiry is moved on by
			// 5 ms and counts 5.
			if (timr->it.real.interval < IGNORED_TIMER_MIN_DELAY)
				now = ktime_add(now, IGNORED_TIMER_MIN_DELAY);
			timr->it_overrun += (int)hrtimer_forward(timer, now, timr->it.real.interval);
			ret = HRTIMER_RESTART;
			// Makes the counter even again, because no signal is waiting and the timer is re-armed
			// here rather than at a dequeue.
			++timr->it_requeue_pending;
		}
	}
	unlock_timer(timr, flags);
	return ret;
}

// Takes the timer by pointer from the process's list instead of by id. The lock is dropped before
// each retry so that a running callback can get it and end.
void itimer_delete(k_itimer *timer)
{
	unsigned long flags;
retry_delete:
	spin_lock_irqsave(&timer->it_lock, flags);
	if (timer_del_dispatch(timer) == TIMER_RETRY) {
		unlock_timer(timer, flags);
		goto retry_delete;
	}
	list_del(&timer->list);
	timer->it_signal = nullptr;
	unlock_timer(timer, flags);
	release_posix_timer(timer, IT_ID_SET);
}

bool itimerspec_invalid(const itimerspec *spec)
{
	return !timespec_valid(&spec->it_interval) || !timespec_valid(&spec->it_value);
}
}  // namespace

extern "C" {

void register_posix_clock(const clockid_t clock_id, k_clock *new_clock)
{
	if ((unsigned)clock_id >= MAX_CLOCKS) {
		printk("POSIX clock register failed for clock_id %d\n", clock_id);
		return;
	}
	// The entry is copied, so callers may pass a structure on their stack. Registering an id again
	// replaces its operations.
	posix_clocks[clock_id] = *new_clock;
}

int do_posix_clock_nonanosleep(const clockid_t, int, timespec *, timespec __user *) { return -EOPNOTSUPP; }

int do_posix_clock_nosettime(const clockid_t, timespec *) { return -EINVAL; }

// Returns nonzero only when the signal was ignored, which tells posix_timer_fn to re-arm by
// itself. A target that has exited gives 0, so a periodic timer is then not started again by the
// callback.
int posix_timer_event(k_itimer *timr, int si_private)
{
	timr->sigq->info.si_sys_private = si_private;
	task_struct *task = pid_task(timr->it_pid, PIDTYPE_PID);
	if (!task)
		return 0;

	// The signal is sent in the target's container and charged to its beancounter.
	exec_env_guard env(task->ve_task_info.owner_env, "posix_timer_event", "task->ve_task_info.owner_env",
			   "ve");
	// In the timer callback, current is whichever task the interrupt hit, so its own beancounter
	// is saved and must be put back after the send.
	user_beancounter *ub = current->exec_ub;
	current->exec_ub = task->task_bc.task_ub;

	int shared = !(timr->it_sigev_notify & SIGEV_THREAD_ID);
	int ret = send_sigqueue(timr->sigq, task, shared);

	current->exec_ub = ub;
	return ret > 0;
}

void do_schedule_next_timer(siginfo_t *info)
{
	unsigned long flags;
	k_itimer *timr = lock_timer(info->si_tid, &flags);
	// Re-arms only if the signal belongs to the present setting. If the timer was deleted or set
	// again meanwhile, the signal is delivered with its overrun count unchanged and nothing is
	// started.
	if (timr && timr->it_requeue_pending == info->si_sys_private) {
		if (timr->it_clock < 0) {
			posix_cpu_timer_schedule(timr);
		} else if (timr->it.real.interval != 0) {
			hrtimer *timer = &timr->it.real.timer;
			// The count starts at -1 because hrtimer_forward also counts the expiry that sent the
			// signal. With a 10 ms interval and a dequeue 35 ms after the expiry, it moves the
			// timer on by 40 ms and returns 4, which leaves 3 overruns.
			timr->it_overrun += (int)hrtimer_forward(timer, hrtimer_cb_get_time(timer), timr->it.real.interval);
			timr->it_overrun_last = timr->it_overrun;
			timr->it_overrun = -1;
			++timr->it_requeue_pending;
			// Absolute mode fits even a timer armed as relative, since its stored expiry became
			// absolute when it was first started.
			hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
		}
		info->si_overrun += timr->it_overrun_last;
	}
	if (timr)
		unlock_timer(timr, flags);
}

long sys_timer_create(clockid_t which_clock, void __user *timer_event_spec, int __user *created_timer_id)
{
	if (invalid_clockid(which_clock))
		return -EINVAL;

	k_itimer *new_timer = alloc_posix_timer();
	if (!new_timer)
		return -EAGAIN;
	spin_lock_init(&new_timer->it_lock);

	int new_timer_id;
	int error;
	bool it_id_set = IT_ID_NOT_SET;
	for (;;) {
		// Memory for the id table is set aside here, where sleeping is allowed, because
		// idr_get_new runs under a spinlock. Another creator may use it up first; idr_get_new then
		// gives -EAGAIN and the loop starts over.
		if (unlikely(!idr_pre_get(&posix_timers_id, GFP_KERNEL))) {
			error = -EAGAIN;
			goto out;
		}
		spin_lock_irq(&idr_lock);
		error = idr_get_new(&posix_timers_id, new_timer, &new_timer_id);
		spin_unlock_irq(&idr_lock);
		if (error != -EAGAIN)
			break;
	}
	if (error) {
		// Out of ids or memory: the caller may try again.
		error = -EAGAIN;
		goto out;
	}
	// From here on a failure must also take the id out of the table. The id can already be looked
	// up, but lock_timer refuses it while it_signal is null.
	it_id_set = IT_ID_SET;
	new_timer->it_id = new_timer_id;
	new_timer->it_clock = which_clock;
	new_timer->it_overrun = -1;

	if (copy_to_user(created_timer_id, &new_timer_id, sizeof(new_timer_id))) {
		error = -EFAULT;
		goto out;
	}

	sigevent event;
	if (timer_event_spec) {
		if (copy_from_user(&event, timer_event_spec, sizeof(event))) {
			error = -EFAULT;
			goto out;
		}
		// good_sigevent returns a pid without a reference of its own, so the read lock must last
		// until get_pid has taken one. An invalid request comes through as null and is caught
		// below.
		rcu_read_lock();
		new_timer->it_pid = get_pid(good_sigevent(&event));
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			error = -EINVAL;
			goto out;
		}
	} else {
		event.sigev_notify = SIGEV_SIGNAL;
		event.sigev_signo = SIGALRM;
		event.sigev_value.sival_int = new_timer->it_id;
		new_timer->it_pid = get_pid(task_pid(current->group_leader));
	}

	new_timer->it_sigev_notify = event.sigev_notify;
	new_timer->sigq->info.si_signo = event.sigev_signo;
	new_timer->sigq->info.si_errno = 0;
	new_timer->sigq->info.si_code = SI_TIMER;
	new_timer->sigq->info.si_value = event.sigev_value;
	new_timer->sigq->info.si_tid = new_timer->it_id;

	error = timer_create_dispatch(new_timer);
	if (error)
		goto out;

	spin_lock_irq(&current->sighand->siglock);
	// Setting it_signal opens the timer to lock_timer, so it comes after the last step that can
	// fail.
	new_timer->it_signal = current->signal;
	list_add(&new_timer->list, &current->signal->posix_timers);
	spin_unlock_irq(&current->sighand->siglock);
	return 0;

out:
	release_posix_timer(new_timer, it_id_set);
	return error;
}

long sys_timer_gettime(int timer_id, itimerspec __user *setting)
{
	unsigned long flags;
	k_itimer *timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	itimerspec cur_setting;
	timer_get_dispatch(timr, &cur_setting);
	unlock_timer(timr, flags);
	if (copy_to_user(setting, &cur_setting, sizeof(cur_setting)))
		return -EFAULT;
	return 0;
}

long sys_timer_getoverrun(int timer_id)
{
	unsigned long flags;
	k_itimer *timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	// Reports the count fixed when the last signal was dequeued, not the it_overrun still being
	// gathered for the next one.
	int overrun = timr->it_overrun_last;
	unlock_timer(timr, flags);
	return overrun;
}

long sys_timer_settime(int timer_id, int flags, const itimerspec __user *new_setting,
		       itimerspec __user *old_setting)
{
	itimerspec new_spec, old_spec;
	itimerspec *rtn = old_setting ? &old_spec : nullptr;
	unsigned long flag;

	if (!new_setting)
		return -EINVAL;
	if (copy_from_user(&new_spec, new_setting, sizeof(new_spec)))
		return -EFAULT;
	if (itimerspec_invalid(&new_spec))
		return -EINVAL;

	int error;
	for (;;) {
		k_itimer *timr = lock_timer(timer_id, &flag);
		if (!timr)
			return -EINVAL;
		// Each retry looks the timer up again, since it may have been deleted while unlocked. A
		// second pass must not read the old setting, because the first has already cleared the
		// interval.
		error = timer_set_dispatch(timr, flags, &new_spec, rtn);
		unlock_timer(timr, flag);
		if (error != TIMER_RETRY)
			break;
		// The old setting was taken on the first pass.
		rtn = nullptr;
	}
	if (old_setting && !error && copy_to_user(old_setting, &old_spec, sizeof(old_spec)))
		error = -EFAULT;
	return error;
}

long sys_timer_delete(int timer_id)
{
	unsigned long flags;
	k_itimer *timer;
retry_delete:
	timer = lock_timer(timer_id, &flags);
	if (!timer)
		return -EINVAL;
	if (timer_del_dispatch(timer) == TIMER_RETRY) {
		unlock_timer(timer, flags);
		goto retry_delete;
	}
	// Interrupts are already off from lock_timer, so the plain lock is enough. The list is guarded
	// by siglock, which nests inside it_lock here.
	spin_lock(&current->sighand->siglock);
	list_del(&timer->list);
	spin_unlock(&current->sighand->siglock);
	// Cleared before it_lock is released, so that another thread using the same id is refused
	// during the gap until release_posix_timer removes it.
	timer->it_signal = nullptr;
	unlock_timer(timer, flags);
	release_posix_timer(timer, IT_ID_SET);
	return 0;
}

void exit_itimers(signal_struct *sig)
{
	// Each pass unlinks and frees the first entry, so the loop ends when the list is empty and no
	// pointer to the next entry has to be kept.
	while (!list_empty(&sig->posix_timers)) {
		k_itimer *tmr = list_entry(sig->posix_timers.next, k_itimer, list);
		itimer_delete(tmr);
	}
}

long sys_clock_settime(clockid_t which_clock, const timespec __user *tp)
{
	timespec new_tp;
	if (invalid_clockid(which_clock))
		return -EINVAL;
	if (copy_from_user(&new_tp, tp, sizeof(*tp)))
		return -EFAULT;
	if (which_clock < 0)
		return posix_cpu_clock_set(which_clock, &new_tp);
	if (posix_clocks[which_clock].clock_set)
		return posix_clocks[which_clock].clock_set(which_clock, &new_tp);
	return common_clock_set(which_clock, &new_tp);
}

long sys_clock_gettime(clockid_t which_clock, timespec __user *tp)
{
	timespec kernel_tp;
	if (invalid_clockid(which_clock))
		return -EINVAL;
	int error = clock_get_dispatch(which_clock, &kernel_tp);
	if (!error && copy_to_user(tp, &kernel_tp, sizeof(kernel_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_getres(clockid_t which_clock, timespec __user *tp)
{
	timespec rtn_tp;
	if (invalid_clockid(which_clock))
		return -EINVAL;
	int error = clock_getres_dispatch(which_clock, &rtn_tp);
	// A null tp is allowed and simply asks whether the clock exists.
	if (!error && tp && copy_to_user(tp, &rtn_tp, sizeof(rtn_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_nanosleep(clockid_t which_clock, int flags, const timespec __user *rqtp, timespec __user *rmtp)
{
	timespec t;
	if (invalid_clockid(which_clock))
		return -EINVAL;
	if (copy_from_user(&t, rqtp, sizeof(t)))
		return -EFAULT;
	if (!timespec_valid(&t))
		return -EINVAL;
	if (which_clock < 0)
		return posix_cpu_nsleep(which_clock, flags, &t, rmtp);
	if (posix_clocks[which_clock].nsleep)
		return posix_clocks[which_clock].nsleep(which_clock, flags, &t, rmtp);
	return common_nsleep(which_clock, flags, &t, rmtp);
}

long clock_nanosleep_restart(restart_block *restart_block)
{
	// The sleep's clock is the first word of the block.
	clockid_t which_clock = (clockid_t)restart_block->arg0;
	if (which_clock < 0)
		return posix_cpu_nsleep_restart(restart_block);
	// The upper bound is tested before the id is used as an index; anything outside the table
	// falls through to the hrtimer restart.
	if ((unsigned)which_clock < MAX_CLOCKS && posix_clocks[which_clock].nsleep_restart)
		return posix_clocks[which_clock].nsleep_restart(restart_block);
	return hrtimer_nanosleep_restart(restart_block);
}

void init_posix_timers(void)
{
	// Slots left out are null and select the common routines, so setting this clock reaches
	// common_clock_set. Clocks that must refuse an operation need an explicit function for it.
	k_clock clock_realtime = {.clock_getres = hrtimer_get_res};
	k_clock clock_monotonic = {.clock_getres = hrtimer_get_res,
				   .clock_set = do_posix_clock_nosettime,
				   .clock_get = posix_ktime_get_ts};
	k_clock clock_monotonic_raw = {.clock_getres = posix_raw_getres,
				       .clock_set = do_posix_clock_nosettime,
				       .clock_get = posix_get_monotonic_raw,
				       .timer_create = no_timer_create,
				       .nsleep = no_nsleep};
	k_clock clock_realtime_coarse = {.clock_getres = posix_get_coarse_res,
					 .clock_set = do_posix_clock_nosettime,
					 .clock_get = posix_get_realtime_coarse,
					 .timer_create = no_timer_create,
					 .nsleep = no_nsleep};
	k_clock clock_monotonic_coarse = {.clock_getres = posix_get_coarse_res,
					  .clock_set = do_posix_clock_nosettime,
					  .clock_get = posix_get_monotonic_coarse,
					  .timer_create = no_timer_create,
					  .nsleep = no_nsleep};

	register_posix_clock(CLOCK_REALTIME, &clock_realtime);
	register_posix_clock(CLOCK_MONOTONIC, &clock_monotonic);
	register_posix_clock(CLOCK_MONOTONIC_RAW, &clock_monotonic_raw);
	register_posix_clock(CLOCK_REALTIME_COARSE, &clock_realtime_coarse);
	register_posix_clock(CLOCK_MONOTONIC_COARSE, &clock_monotonic_coarse);

	// The boot task's group has an ITIMER_REAL too, so that its exit can cancel it.
	hrtimer_init(&init_signals.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	init_signals.real_timer.function = it_real_fn;

	// SLAB_PANIC stops the boot if the cache cannot be made, so its pointer is used later without
	// a check.
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(k_itimer), 0, SLAB_PANIC | SLAB_UBC,
					       nullptr);
	idr_init(&posix_timers_id);
}
}

static int __init init_posix_timers_call(void)
{
	init_posix_timers();
	return 0;
}
__initcall(init_posix_timers_call);
