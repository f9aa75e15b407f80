// High-resolution timers: per-CPU red-black trees of timers by expiry, one per clock, expired
// once per tick until the CPU's tick device runs in one-shot mode, then by the device's
// interrupt; nanosleep on them. Sleepers, time-outs and forwarding are kernel/hrtimer_sleep.cpp.
#include <asm/irqflags.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/syscalls.h>
#include <quorv/timer.h>
#include <quorv/timer_stats.h>
#include <quorv/uaccess.h>
#include <trace/timer.h>

// The high-resolution timers' tracepoints fired below.
DEFINE_TRACE(hrtimer_init)
DEFINE_TRACE(hrtimer_start)
DEFINE_TRACE(hrtimer_expire_entry)
DEFINE_TRACE(hrtimer_expire_exit)
DEFINE_TRACE(hrtimer_cancel)

namespace {
DEFINE_PER_CPU(hrtimer_cpu_base, hrtimer_bases);

bool hang_reported;

ktime_t (*const clock_get_time[HRTIMER_MAX_CLOCK_BASES])(void) = {ktime_get_real, ktime_get};

inline hrtimer_cpu_base *cpu_base_of(int cpu) { return &per_cpu(hrtimer_bases, cpu); }

inline int hrtimer_hres_active(void) { return __get_cpu_var(hrtimer_bases).hres_active; }

// Locks the CPU base of the timer's clock; spins while the timer moves between CPUs.
hrtimer_clock_base *lock_hrtimer_base(const hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		hrtimer_clock_base *base = READ_ONCE(timer->base);
		if (likely(base != nullptr)) {
			spin_lock_irqsave(&base->cpu_base->lock, *flags);
			if (likely(base == READ_ONCE(timer->base)))
				return base;
			spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		}
		cpu_relax();
	}
}

inline void unlock_hrtimer_base(const hrtimer *timer, unsigned long *flags)
{
	spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

// Programs the device for the earliest timer of the CPU base, unless (with skip_equal) that
// is what it is programmed for already.
void hrtimer_force_reprogram(hrtimer_cpu_base *cpu_base, bool skip_equal)
{
	ktime_t expires_next = KTIME_MAX;
	for (hrtimer_clock_base &base : cpu_base->clock_base) {
		if (!base.first)
			continue;
		hrtimer *timer = rb_entry(base.first, hrtimer, node);
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base.offset);
		// A timer of the wall clock set before the clock moved back may lie in the past.
		if (expires < 0)
			expires = 0;
		if (expires < expires_next)
			expires_next = expires;
	}
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	cpu_base->expires_next = expires_next;
	if (expires_next != KTIME_MAX)
		tick_program_event(expires_next, 1);
}

// Programs the device earlier if the new first timer of a clock needs it: 0, or -ETIME when
// the timer is due already (the caller runs it through the softirq).
int hrtimer_reprogram(hrtimer *timer, hrtimer_clock_base *base)
{
	ktime_t &expires_next = __get_cpu_var(hrtimer_bases).expires_next;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);
	if (expires < 0)
		return -ETIME;
	if (expires >= expires_next)
		return 0;
	// After a hang the delay programmed by the interrupt stays until that interrupt.
	if (base->cpu_base->hang_detected)
		return 0;
	int res = tick_program_event(expires, 0);
	if (!res)
		expires_next = expires;
	return res;
}

void retrigger_next_event(void *)
{
	if (!hrtimer_hres_active())
		return;
	timespec realtime_offset, wtm;
	unsigned seq;
	do {
		seq = read_seqbegin(&xtime_lock);
		wtm = wall_to_monotonic;
	} while (read_seqretry(&xtime_lock, seq));
	set_normalized_timespec(&realtime_offset, -wtm.tv_sec, -(s64)wtm.tv_nsec);

	hrtimer_cpu_base *base = &__get_cpu_var(hrtimer_bases);
	spin_lock(&base->lock);
	base->clock_base[CLOCK_REALTIME].offset = timespec_to_ktime(realtime_offset);
	hrtimer_force_reprogram(base, false);
	spin_unlock(&base->lock);
}

// Puts the timer into its clock's tree (equal expiries after the existing ones); whether it is
// now the first. The CPU base is locked.
bool enqueue_hrtimer(hrtimer *timer, hrtimer_clock_base *base)
{
	trace_hrtimer_start(timer);
	rb_node **link = &base->active.rb_node;
	rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		hrtimer *entry = rb_entry(parent, hrtimer, node);
		if (hrtimer_get_expires(timer) < hrtimer_get_expires(entry)) {
			link = &(*link)->rb_left;
		} else {
			link = &(*link)->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		base->first = &timer->node;
	rb_link_node(&timer->node, parent, link);
	rb_insert_color(&timer->node, &base->active);
	timer->state |= HRTIMER_STATE_ENQUEUED;
	return leftmost;
}

void __remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base, unsigned long newstate, bool reprogram)
{
	if (timer->state & HRTIMER_STATE_ENQUEUED) {
		if (base->first == &timer->node) {
			base->first = rb_next(&timer->node);
			if (reprogram && hrtimer_hres_active()) {
				ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
				if (base->cpu_base->expires_next == expires)
					hrtimer_force_reprogram(base->cpu_base, true);
			}
		}
		rb_erase(&timer->node, &base->active);
	}
	timer->state = newstate;
}

int remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base)
{
	if (!hrtimer_is_queued(timer))
		return 0;
	trace_hrtimer_cancel(timer);
	timer->start_site = nullptr;
	// Only the local device may be reprogrammed from here.
	bool reprogram = base->cpu_base == &__get_cpu_var(hrtimer_bases);
	__remove_hrtimer(timer, base, timer->state & HRTIMER_STATE_CALLBACK, reprogram);
	return 1;
}

// The base of the same clock on the CPU the timer should go to, locked.
hrtimer_clock_base *switch_hrtimer_base(hrtimer *timer, hrtimer_clock_base *base, bool pinned)
{
	int this_cpu = smp_processor_id();
	int cpu = this_cpu;
	if (!pinned && sysctl_timer_migration && idle_cpu(cpu)) {
		int preferred = get_nohz_load_balancer();
		if (preferred >= 0)
			cpu = preferred;
	}
	for (;;) {
		hrtimer_cpu_base *new_cpu_base = cpu_base_of(cpu);
		hrtimer_clock_base *new_base = &new_cpu_base->clock_base[base->index];
		if (base == new_base)
			return base;
		// A running callback keeps its timer where it is, for hrtimer_cancel's sake.
		if (unlikely(hrtimer_callback_running(timer)))
			return base;

		timer->base = nullptr;
		spin_unlock(&base->cpu_base->lock);
		spin_lock(&new_base->cpu_base->lock);
		if (cpu != this_cpu && new_cpu_base->hres_active &&
		    ktime_sub(hrtimer_get_expires(timer), new_base->offset) <= new_cpu_base->expires_next) {
			// The remote device would fire too late for this timer: keep it here.
			spin_unlock(&new_base->cpu_base->lock);
			spin_lock(&base->cpu_base->lock);
			timer->base = base;
			cpu = this_cpu;
			continue;
		}
		timer->base = new_base;
		return new_base;
	}
}

int __hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, const hrtimer_mode mode,
			     bool wakeup)
{
	unsigned long flags;
	hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);

	int ret = remove_hrtimer(timer, base);
	hrtimer_clock_base *new_base = switch_hrtimer_base(timer, base, mode & HRTIMER_MODE_PINNED);

	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, new_base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	if (!timer->start_site) {
		timer->start_site = __builtin_return_address(0);
		memcpy(timer->start_comm, current->comm, sizeof(timer->start_comm));
		timer->start_pid = current->pid;
	}

	bool leftmost = enqueue_hrtimer(timer, new_base);
	if (leftmost && new_base->cpu_base == &__get_cpu_var(hrtimer_bases) && hrtimer_hres_active() &&
	    !hrtimer_callback_running(timer) && hrtimer_reprogram(timer, new_base)) {
		// Due already: the softirq runs it.
		if (wakeup) {
			spin_unlock(&new_base->cpu_base->lock);
			raise_softirq_irqoff(HRTIMER_SOFTIRQ);
			local_irq_restore(flags);
			return ret;
		}
		__raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

void __run_hrtimer(hrtimer *timer, ktime_t *now)
{
	hrtimer_clock_base *base = timer->base;
	hrtimer_cpu_base *cpu_base = base->cpu_base;

	WARN_ON(!irqs_disabled());
	// To a tracer the timer leaves its queue as by a cancel, then expires.
	trace_hrtimer_cancel(timer);
	__remove_hrtimer(timer, base, HRTIMER_STATE_CALLBACK, false);
	timer_stats_account_hrtimer(timer);
	hrtimer_restart (*fn)(hrtimer *) = timer->function;

	// The callback may re-arm or cancel its own timer.
	spin_unlock(&cpu_base->lock);
	trace_hrtimer_expire_entry(timer, now);
	hrtimer_restart restart = fn(timer);
	trace_hrtimer_expire_exit(timer);
	spin_lock(&cpu_base->lock);

	if (restart != HRTIMER_NORESTART) {
		BUG_ON(timer->state != HRTIMER_STATE_CALLBACK);
		enqueue_hrtimer(timer, base);
	}
	WARN_ON_ONCE(!(timer->state & HRTIMER_STATE_CALLBACK));
	timer->state &= ~HRTIMER_STATE_CALLBACK;
}

void run_hrtimer_softirq(softirq_action *) { hrtimer_peek_ahead_timers(); }

void init_hrtimers_cpu(int cpu)
{
	hrtimer_cpu_base *cpu_base = cpu_base_of(cpu);
	spin_lock_init(&cpu_base->lock);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_base &base = cpu_base->clock_base[i];
		base = hrtimer_clock_base{};
		base.cpu_base = cpu_base;
		base.index = i;
		base.active = RB_ROOT;
		base.resolution = KTIME_LOW_RES;
		base.get_time = clock_get_time[i];
	}
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
}

void migrate_hrtimer_list(hrtimer_clock_base *old_base, hrtimer_clock_base *new_base)
{
	while (rb_node *node = rb_first(&old_base->active)) {
		hrtimer *timer = rb_entry(node, hrtimer, node);
		BUG_ON(hrtimer_callback_running(timer));
		__remove_hrtimer(timer, old_base, HRTIMER_STATE_MIGRATE, false);
		timer->base = new_base;
		enqueue_hrtimer(timer, new_base);
		timer->state &= ~HRTIMER_STATE_MIGRATE;
	}
}

void migrate_hrtimers(int scpu)
{
	BUG_ON(cpu_online(scpu));
	tick_cancel_sched_timer(scpu);

	local_irq_disable();
	hrtimer_cpu_base *old_base = cpu_base_of(scpu);
	hrtimer_cpu_base *new_base = &__get_cpu_var(hrtimer_bases);
	spin_lock(&new_base->lock);
	spin_lock_nested(&old_base->lock, 1);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++)
		migrate_hrtimer_list(&old_base->clock_base[i], &new_base->clock_base[i]);
	spin_unlock(&old_base->lock);
	spin_unlock(&new_base->lock);
	// Expire what came over and program the device for the rest.
	clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;
	if (new_base->hres_active && dev)
		hrtimer_interrupt(dev);
	local_irq_enable();
}

// Switches this CPU to high-resolution mode: 1 on success.
int hrtimer_switch_to_hres(void)
{
	int cpu = smp_processor_id();
	hrtimer_cpu_base *base = &__get_cpu_var(hrtimer_bases);
	unsigned long flags;

	if (base->hres_active)
		return 1;
	local_irq_save(flags);
	if (tick_init_highres()) {
		local_irq_restore(flags);
		printk(KERN_WARNING "Could not switch to high resolution mode on CPU %d\n", cpu);
		return 0;
	}
	base->hres_active = 1;
	for (hrtimer_clock_base &b : base->clock_base)
		b.resolution = KTIME_HIGH_RES;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
	local_irq_restore(flags);
	return 1;
}

// Sleeps on the sleeper's timer until it fires or a signal comes: true if it fired.
__sched bool do_nanosleep(hrtimer_sleeper *t, hrtimer_mode mode)
{
	hrtimer_init_sleeper(t, current);
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_start_expires(&t->timer, mode);
		if (!hrtimer_active(&t->timer))
			t->task = nullptr;
		if (likely(t->task != nullptr))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));
	__set_current_state(TASK_RUNNING);
	return t->task == nullptr;
}

// Writes the time left to the user: 1 when written, 0 when none is left, or -EFAULT.
int update_rmtp(hrtimer *timer, timespec __user *rmtp)
{
	ktime_t rem = hrtimer_get_remaining(timer);
	if (rem <= 0)
		return 0;
	timespec rmt = ktime_to_timespec(rem);
	if (copy_to_user(rmtp, &rmt, sizeof(rmt)))
		return -EFAULT;
	return 1;
}

// The restart block keeps the clock, the user's pointer and the absolute expiry.
void set_nanosleep_restart(hrtimer *timer, int clockid, timespec __user *rmtp)
{
	restart_block *restart = &current_thread_info()->restart_block;
	u64 expires = (u64)hrtimer_get_expires(timer);
	restart->fn = hrtimer_nanosleep_restart;
	restart->arg0 = (unsigned long)clockid;
	restart->arg1 = (unsigned long)rmtp;
	restart->arg2 = (unsigned long)expires;
	restart->arg3 = (unsigned long)(expires >> 32);
}

}

extern "C" {
int hrtimer_hres_enabled = 1;
notifier_block hrtimers_nb = {hrtimer_cpu_notify, nullptr, 0};

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode)
{
	trace_hrtimer_init(timer, clock_id, mode);
	memset(timer, 0, sizeof(*timer));
	hrtimer_cpu_base *cpu_base = &__raw_get_cpu_var(hrtimer_bases);
	// Relative times are measured on the monotonic clock.
	if (clock_id == CLOCK_REALTIME && mode != HRTIMER_MODE_ABS)
		clock_id = CLOCK_MONOTONIC;
	timer->base = &cpu_base->clock_base[clock_id];
	timer->start_pid = -1;
}

int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, const hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, tim, delta_ns, mode, true);
}

int hrtimer_start(hrtimer *timer, ktime_t tim, const hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, tim, 0, mode, true);
}
EXPORT_SYMBOL(hrtimer_start);

int hrtimer_try_to_cancel(hrtimer *timer)
{
	unsigned long flags;
	int ret = -1;

	hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running(timer))
		ret = remove_hrtimer(timer, base);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

int hrtimer_cancel(hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}
EXPORT_SYMBOL(hrtimer_cancel);

ktime_t hrtimer_get_remaining(const hrtimer *timer)
{
	unsigned long flags;
	hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	ktime_t rem = ktime_sub(hrtimer_get_expires(timer), base->get_time());
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

hrtimer_cpu_base *hrtimer_get_cpu_base(int cpu) { return &per_cpu(hrtimer_bases, cpu); }

int hrtimer_get_res(const int which_clock, timespec *tp)
{
	hrtimer_cpu_base *cpu_base = &__raw_get_cpu_var(hrtimer_bases);
	*tp = ktime_to_timespec(cpu_base->clock_base[which_clock].resolution);
	return 0;
}

ktime_t hrtimer_get_next_event(void)
{
	hrtimer_cpu_base *cpu_base = &__get_cpu_var(hrtimer_bases);
	ktime_t mindelta = KTIME_MAX;
	unsigned long flags;

	spin_lock_irqsave(&cpu_base->lock, flags);
	if (!hrtimer_hres_active()) {
		for (hrtimer_clock_base &base : cpu_base->clock_base) {
			if (!base.first)
				continue;
			hrtimer *timer = rb_entry(base.first, hrtimer, node);
			ktime_t delta = ktime_sub(hrtimer_get_expires(timer), base.get_time());
			if (delta < mindelta)
				mindelta = delta;
		}
	}
	spin_unlock_irqrestore(&cpu_base->lock, flags);
	if (mindelta < 0)
		mindelta = 0;
	return mindelta;
}

void hrtimer_interrupt(clock_event_device *dev)
{
	hrtimer_cpu_base *cpu_base = &__get_cpu_var(hrtimer_bases);
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;
	ktime_t entry_time, now, expires_next;
	entry_time = now = ktime_get();

	for (;;) {
		expires_next = KTIME_MAX;
		spin_lock(&cpu_base->lock);
		// A timer moved here meanwhile must not program a stale value.
		cpu_base->expires_next = KTIME_MAX;
		for (hrtimer_clock_base &base : cpu_base->clock_base) {
			ktime_t basenow = ktime_add(now, base.offset);
			while (rb_node *node = base.first) {
				hrtimer *timer = rb_entry(node, hrtimer, node);
				if (basenow < hrtimer_get_softexpires(timer)) {
					ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base.offset);
					if (expires < expires_next)
						expires_next = expires;
					break;
				}
				__run_hrtimer(timer, &basenow);
			}
		}
		cpu_base->expires_next = expires_next;
		spin_unlock(&cpu_base->lock);

		if (expires_next == KTIME_MAX || !tick_program_event(expires_next, 0)) {
			cpu_base->hang_detected = 0;
			return;
		}
		// The next timer is due already: run again, a few times at most.
		now = ktime_get();
		cpu_base->nr_retries++;
		if (++retries >= 3)
			break;
	}

	// Give the system a break: delay the next event by as long as this took, up to 100 ms.
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	ktime_t delta = ktime_sub(now, entry_time);
	if (delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = delta;
	if (delta > 100 * NSEC_PER_MSEC)
		expires_next = ktime_add(now, 100 * NSEC_PER_MSEC);
	else
		expires_next = ktime_add(now, delta);
	tick_program_event(expires_next, 1);
	if (!hang_reported) {
		hang_reported = true;
		printk(KERN_WARNING "hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
	}
}

void hrtimer_peek_ahead_timers(void)
{
	unsigned long flags;
	if (!hrtimer_hres_active())
		return;
	local_irq_save(flags);
	clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;
	if (dev)
		hrtimer_interrupt(dev);
	local_irq_restore(flags);
}

void hrtimer_run_pending(void)
{
	if (hrtimer_hres_active())
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled))
		hrtimer_switch_to_hres();
}

void hrtimer_run_queues(void)
{
	hrtimer_cpu_base *cpu_base = &__get_cpu_var(hrtimer_bases);
	bool gettime = true;

	if (hrtimer_hres_active())
		return;
	for (hrtimer_clock_base &base : cpu_base->clock_base) {
		if (!base.first)
			continue;
		if (gettime) {
			timespec xts, tom;
			unsigned seq;
			do {
				seq = read_seqbegin(&xtime_lock);
				xts = __current_kernel_time();
				tom = wall_to_monotonic;
			} while (read_seqretry(&xtime_lock, seq));
			ktime_t xtim = timespec_to_ktime(xts);
			ktime_t tomono = timespec_to_ktime(tom);
			cpu_base->clock_base[CLOCK_REALTIME].softirq_time = xtim;
			cpu_base->clock_base[CLOCK_MONOTONIC].softirq_time = ktime_add(xtim, tomono);
			gettime = false;
		}
		spin_lock(&cpu_base->lock);
		while (rb_node *node = base.first) {
			hrtimer *timer = rb_entry(node, hrtimer, node);
			if (base.softirq_time <= hrtimer_get_expires(timer))
				break;
			__run_hrtimer(timer, &base.softirq_time);
		}
		spin_unlock(&cpu_base->lock);
	}
}

void clock_was_set(void) { on_each_cpu(retrigger_next_event, nullptr, 1); }

void hres_timers_resume(void)
{
	WARN_ONCE(!irqs_disabled(), KERN_INFO "hres_timers_resume() called with IRQs enabled!");
	retrigger_next_event(nullptr);
}

ktime_t hrtimer_cb_get_time(hrtimer *timer) { return timer->base->get_time(); }

__sched long hrtimer_nanosleep(timespec *rqtp, timespec __user *rmtp, const hrtimer_mode mode, const clockid_t clockid)
{
	hrtimer_sleeper t;
	// Real-time tasks sleep without slack.
	unsigned long slack = rt_task(current) ? 0 : current->timer_slack_ns;

	hrtimer_init(&t.timer, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, timespec_to_ktime(*rqtp), slack);
	if (do_nanosleep(&t, mode))
		return 0;
	// Absolute sleeps restart unchanged.
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	if (rmtp) {
		int ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	set_nanosleep_restart(&t.timer, t.timer.base->index, rmtp);
	return -ERESTART_RESTARTBLOCK;
}

__sched long hrtimer_nanosleep_restart(restart_block *restart)
{
	hrtimer_sleeper t;
	auto *rmtp = (timespec __user *)restart->arg1;
	ktime_t expires = (ktime_t)(((u64)restart->arg3 << 32) | restart->arg2);

	hrtimer_init(&t.timer, (int)restart->arg0, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, expires);
	if (do_nanosleep(&t, HRTIMER_MODE_ABS))
		return 0;
	if (rmtp) {
		int ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	// The block still holds the same clock and expiry.
	return -ERESTART_RESTARTBLOCK;
}

long sys_nanosleep(timespec __user *rqtp, timespec __user *rmtp)
{
	timespec tu;
	if (copy_from_user(&tu, rqtp, sizeof(tu)))
		return -EFAULT;
	if (!timespec_valid(&tu))
		return -EINVAL;
	return hrtimer_nanosleep(&tu, rmtp, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

int hrtimer_cpu_notify(notifier_block *self, unsigned long action, void *hcpu)
{
	int scpu = (long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN:
		init_hrtimers_cpu(scpu);
		break;
	case CPU_DYING:
	case CPU_DYING | CPU_TASKS_FROZEN:
		clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DYING, &scpu);
		break;
	case CPU_DEAD:
	case CPU_DEAD | CPU_TASKS_FROZEN:
		clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &scpu);
		migrate_hrtimers(scpu);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

void hrtimers_init(void)
{
	hrtimer_cpu_notify(&hrtimers_nb, CPU_UP_PREPARE, (void *)(long)smp_processor_id());
	register_cpu_notifier(&hrtimers_nb);
	open_softirq(HRTIMER_SOFTIRQ, run_hrtimer_softirq);
}
}

// "highres=on" or "highres=off"; any other value is left for someone else.
static int __init setup_hrtimer_hres(char *str)
{
	if (!strcmp(str, "off"))
		hrtimer_hres_enabled = 0;
	else if (!strcmp(str, "on"))
		hrtimer_hres_enabled = 1;
	else
		return 0;
	return 1;
}
__setup("highres=", setup_hrtimer_hres);
