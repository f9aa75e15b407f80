// The timer wheel: one-shot callbacks on a value of jiffies, one wheel per CPU, run by the timer
// softirq; and the per-tick bookkeeping the tick code calls on every CPU.
#include <asm/irqflags.h>
#include <asm/system.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/perf_event.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/timer_stats.h>
#include <quorv/ve.h>
#include <trace/timer.h>

// The wheel timers' tracepoints fired below.
DEFINE_TRACE(timer_init)
DEFINE_TRACE(timer_start)
DEFINE_TRACE(timer_expire_entry)
DEFINE_TRACE(timer_expire_exit)
DEFINE_TRACE(timer_cancel)

struct tvec {
	// One slot spans a full turn of the level below, so its timers have mixed expiries and are not
	// sorted; cascade spreads them out when their turn comes.
	list_head vec[TVN_SIZE];
};

struct tvec_root {
	list_head vec[TVR_SIZE];
};

// Aligned so that bit 0 of every wheel's address is free for the deferrable flag.
struct alignas(4) tvec_base {
	spinlock_t lock;
	// The timer whose callback __run_timers is in. It is compared by address, because the callback
	// may already have freed the timer.
	timer_list *running_timer;
	// The next tick to process. It may lag behind jiffies, and it is the origin from which
	// internal_add_timer measures distance.
	unsigned long timer_jiffies;
	// Cached earliest expiry of the non-deferrable timers. A value not after timer_jiffies means
	// unknown, and get_next_timer_interrupt then rescans the wheel.
	unsigned long next_timer;
	tvec_root tv1;
	tvec tv2;
	tvec tv3;
	tvec tv4;
	tvec tv5;
};

extern "C" {
tvec_base boot_tvec_bases;
int sysctl_timer_migration = 1;
notifier_block timers_nb = {timer_cpu_notify, nullptr, 0};
}

namespace {
// Each CPU's wheel; every CPU starts on the static one until it is prepared. Kept outside
// the per-CPU areas so that a wheel survives with its CPU's done flag.
tvec_base *tvec_bases[NR_CPUS];
bool tvec_base_done[NR_CPUS];
bool boot_done;

tvec_base *cpu_base(int cpu) { return tvec_bases[cpu] ? tvec_bases[cpu] : &boot_tvec_bases; }

inline unsigned int tbase_get_deferrable(tvec_base *base) { return (unsigned long)base & TBASE_DEFERRABLE_FLAG; }
inline tvec_base *tbase_get_base(tvec_base *base)
{
	return (tvec_base *)((unsigned long)base & ~TBASE_DEFERRABLE_FLAG);
}
inline void timer_set_deferrable(timer_list *timer)
{
	timer->base = (tvec_base *)((unsigned long)timer->base | TBASE_DEFERRABLE_FLAG);
}
inline void timer_set_base(timer_list *timer, tvec_base *new_base)
{
	// The flag is taken over from the old pointer, so a deferrable timer stays deferrable on any
	// wheel and even while its base is null.
	timer->base = (tvec_base *)((unsigned long)new_base | tbase_get_deferrable(timer->base));
}

void internal_add_timer(tvec_base *base, timer_list *timer)
{
	// The distance from timer_jiffies picks the level, but bits of the absolute expiry pick the
	// slot, so nothing is renumbered as time passes. If TVR_BITS is 8 and TVN_BITS is 6,
	// timer_jiffies = 1000 and expires = 1300 give idx = 300, which is too far for tv1 and goes to
	// tv2, slot 1300 >> 8 = 5. The caller holds the wheel's lock.
	unsigned long expires = timer->expires;
	unsigned long idx = expires - base->timer_jiffies;
	list_head *vec;

	if (idx < TVR_SIZE) {
		vec = base->tv1.vec + (expires & TVR_MASK);
	} else if (idx < 1UL << (TVR_BITS + TVN_BITS)) {
		vec = base->tv2.vec + ((expires >> TVR_BITS) & TVN_MASK);
	} else if (idx < 1UL << (TVR_BITS + 2 * TVN_BITS)) {
		vec = base->tv3.vec + ((expires >> (TVR_BITS + TVN_BITS)) & TVN_MASK);
	} else if (idx < 1UL << (TVR_BITS + 3 * TVN_BITS)) {
		vec = base->tv4.vec + ((expires >> (TVR_BITS + 2 * TVN_BITS)) & TVN_MASK);
	} else if ((long)idx < 0) {
		// Already due: the slot that runs next.
		vec = base->tv1.vec + (base->timer_jiffies & TVR_MASK);
	} else {
		vec = base->tv5.vec + ((expires >> (TVR_BITS + 3 * TVN_BITS)) & TVN_MASK);
	}
	list_add_tail(&timer->entry, vec);
}

inline void detach_timer(timer_list *timer, bool clear_pending)
{
	trace_timer_cancel(timer);
	list_head *entry = &timer->entry;
	__list_del(entry->prev, entry->next);
	// A null next marks the timer as not pending. Callers that queue it again at once leave next
	// set, so that unlocked pending checks do not see it as idle in between.
	if (clear_pending)
		entry->next = nullptr;
	entry->prev = LIST_POISON2;
}

// The removed timer may have been the cached earliest one: have it recomputed.
inline void forget_next_timer(tvec_base *base, timer_list *timer)
{
	// Setting the cache to timer_jiffies marks it unknown. Deferrable timers never enter the
	// cache, so removing one cannot make it stale.
	if (!tbase_get_deferrable(timer->base) && timer->expires == base->next_timer)
		base->next_timer = base->timer_jiffies;
}

inline void note_next_timer(tvec_base *base, timer_list *timer)
{
	if (time_before(timer->expires, base->next_timer) && !tbase_get_deferrable(timer->base))
		base->next_timer = timer->expires;
}

// Locks the wheel the timer is on; spins while the timer moves between wheels.
tvec_base *lock_timer_base(timer_list *timer, unsigned long *flags)
{
	for (;;) {
		// The timer can change wheels between this read and the lock, so the pointer, flag
		// included, is compared again under the lock. On return the lock is held, and flags holds
		// the interrupt state for the caller's unlock.
		tvec_base *prelock_base = READ_ONCE(timer->base);
		tvec_base *base = tbase_get_base(prelock_base);
		if (likely(base != nullptr)) {
			spin_lock_irqsave(&base->lock, *flags);
			if (likely(prelock_base == READ_ONCE(timer->base)))
				return base;
			spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

// Returns 1 if the timer was pending and 0 if not. With pending_only an idle timer is left
// unarmed; with pinned the timer goes for the current CPU's wheel.
int __mod_timer(timer_list *timer, unsigned long expires, bool pending_only, bool pinned)
{
	unsigned long flags;
	int ret = 0;

	BUG_ON(!timer->function);
	timer_stats_timer_set_start_info(timer);
	tvec_base *base = lock_timer_base(timer, &flags);

	if (timer_pending(timer)) {
		detach_timer(timer, false);
		forget_next_timer(base, timer);
		ret = 1;
	} else if (pending_only) {
		spin_unlock_irqrestore(&base->lock, flags);
		return 0;
	}
	trace_timer_start(timer, expires);

	int cpu = smp_processor_id();
	// An unpinned timer armed on an idle CPU is handed to the load-balancing CPU, so that this one
	// can sleep on. A negative answer means there is none, and the timer stays local.
	if (!pinned && sysctl_timer_migration && idle_cpu(cpu)) {
		int preferred = get_nohz_load_balancer();
		if (preferred >= 0)
			cpu = preferred;
	}
	tvec_base *new_base = cpu_base(cpu);
	// A timer whose callback is running stays on its wheel. try_to_del_timer_sync checks
	// running_timer on the wheel the timer points to; after a move it would take the timer for
	// idle while the callback still runs.
	if (base != new_base && likely(base->running_timer != timer)) {
		// The timer has no wheel while it moves; lock_timer_base spins over that window.
		timer_set_base(timer, nullptr);
		// The old lock is released before the new one is taken, so two CPUs moving timers in
		// opposite directions cannot deadlock. Interrupts stay off until the final unlock.
		spin_unlock(&base->lock);
		base = new_base;
		spin_lock(&base->lock);
		timer_set_base(timer, base);
	}

	timer->expires = expires;
	note_next_timer(base, timer);
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

// Moves every timer of one slot down to where it belongs now; the slot's index is the result.
int cascade(tvec_base *base, tvec *tv, int index)
{
	// The slot is emptied onto a local list first, so internal_add_timer can file into any slot
	// without disturbing the walk. pos moves on before each insertion, which overwrites the
	// timer's links.
	list_head tv_list;
	INIT_LIST_HEAD(&tv_list);
	list_splice_init(tv->vec + index, &tv_list);
	list_head *pos = tv_list.next;
	while (pos != &tv_list) {
		timer_list *timer = container_of(pos, timer_list, entry);
		pos = pos->next;
		BUG_ON(tbase_get_base(timer->base) != base);
		internal_add_timer(base, timer);
	}
	return index;
}

inline int tv_index(const tvec_base *base, int level)
{
	// Level 0 stands for tv2. With 8 and 6 bits and timer_jiffies = 1280, it yields 1280 >> 8 = 5.
	return (base->timer_jiffies >> (TVR_BITS + level * TVN_BITS)) & TVN_MASK;
}

void call_timer_fn(timer_list *timer, void (*fn)(unsigned long), unsigned long data)
{
	// A callback must leave the preemption count as it found it; a difference, for example from a
	// spinlock still held, ends in BUG.
	int preempt_before = preempt_count();
	trace_timer_expire_entry(timer);
	{
		exec_env_guard host(&ve0, "__run_timers", "&ve0", "ve");
		fn(data);
	}
	trace_timer_expire_exit(timer);
	int preempt_after = preempt_count();
	if (preempt_before != preempt_after) {
		printk(KERN_ERR "huh, entered %p with preempt_count %08x, exited with %08x?\n", (void *)fn,
		       preempt_before, preempt_after);
		BUG();
	}
}

void __run_timers(tvec_base *base)
{
	spin_lock_irq(&base->lock);
	// Catches up tick by tick without skipping a slot: with timer_jiffies at 100 and jiffies at
	// 103 it makes four rounds and stops at 104.
	while (time_after_eq(jiffies, base->timer_jiffies)) {
		int index = base->timer_jiffies & TVR_MASK;
		// Index 0 means tv1 starts a new turn, so the current tv2 slot is spread over the lower
		// levels; a result of 0 means tv2 has wrapped too, and the next level follows. This comes
		// before the tv1 slot is taken, because a cascaded timer can be due on this very tick.
		if (!index && !cascade(base, &base->tv2, tv_index(base, 0)) &&
		    !cascade(base, &base->tv3, tv_index(base, 1)) && !cascade(base, &base->tv4, tv_index(base, 2)))
			cascade(base, &base->tv5, tv_index(base, 3));
		// Advanced before the callbacks run, so that one re-arming itself for the current tick
		// lands in the next slot rather than the one just emptied, which would not come round for
		// a full turn.
		++base->timer_jiffies;
		list_head work_list;
		INIT_LIST_HEAD(&work_list);
		list_splice_init(base->tv1.vec + index, &work_list);
		// The head is read afresh each time, since other timers on this list can be deleted while
		// the lock is dropped.
		while (!list_empty(&work_list)) {
			timer_list *timer = container_of(work_list.next, timer_list, entry);
			timer_stats_account_timer(timer);
			// function and data are read before the unlock, because the timer can be re-armed or
			// freed afterwards. running_timer is set under the same lock as the detach, so
			// del_timer_sync never finds the timer neither pending nor running.
			void (*fn)(unsigned long) = timer->function;
			unsigned long data = timer->data;
			base->running_timer = timer;
			detach_timer(timer, true);
			spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, data);
			spin_lock_irq(&base->lock);
		}
	}
	base->running_timer = nullptr;
	spin_unlock_irq(&base->lock);
}

// The earliest expiry of the non-deferrable timers on the wheel (timer_jiffies + the longest
// look-ahead when there is none). The caller holds the wheel's lock.
unsigned long __next_timer_interrupt(tvec_base *base)
{
	unsigned long timer_jiffies = base->timer_jiffies;
	unsigned long expires = timer_jiffies + NEXT_TIMER_MAX_DELTA;
	bool found = false;
	int index, slot;

	// From index upwards the tv1 slots are in time order, so the first hit is final unless the
	// scan wrapped. With 8 bits and timer_jiffies = 250, a timer for 260 sits in slot 4, while one
	// for 258, armed at tick 0, may still wait in tv2 and must be considered.
	index = slot = timer_jiffies & TVR_MASK;
	do {
		for (timer_list *nte : list_entries(base->tv1.vec + slot, &timer_list::entry)) {
			if (tbase_get_deferrable(nte->base))
				continue;
			found = true;
			expires = nte->expires;
			// The scan wrapped: a higher level may still cascade something earlier.
			if (!index || slot < index)
				goto cascade;
			return expires;
		}
		slot = (slot + 1) & TVR_MASK;
	} while (slot != index);

cascade:
	// Rounds up to the next cascade: 250 + 6 = 256, shifted by 8 gives tv2 slot 1. At index 0 the
	// current slot's own cascade is still to come, so nothing is added.
	if (index)
		timer_jiffies += TVR_SIZE - index;
	timer_jiffies >>= TVR_BITS;

	tvec *varray[4] = {&base->tv2, &base->tv3, &base->tv4, &base->tv5};
	for (tvec *varp : varray) {
		index = slot = timer_jiffies & TVN_MASK;
		do {
			for (timer_list *nte : list_entries(varp->vec + slot, &timer_list::entry)) {
				if (tbase_get_deferrable(nte->base))
					continue;
				found = true;
				// An outer slot mixes expiries, so all its timers are compared before the search
				// stops.
				if (time_before(nte->expires, expires))
					expires = nte->expires;
			}
			if (found) {
				if (!index || slot < index)
					break;
				return expires;
			}
			slot = (slot + 1) & TVN_MASK;
		} while (slot != index);

		if (index)
			timer_jiffies += TVN_SIZE - index;
		timer_jiffies >>= TVN_BITS;
	}
	return expires;
}

unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	// Skewed per CPU so that the CPUs' rounded timers do not all fire on one tick.
	j += cpu * 3;
	// Less than a quarter second past the boundary rounds down, anything else up. With HZ = 1000
	// and CPU 0, 10200 becomes 10000 and 10300 becomes 11000; on CPU 2, 10200 is handled as 10206
	// and ends as 9994.
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= cpu * 3;
	// Rounding down can land on a tick that is not in the future; the unrounded value is then
	// returned.
	if (j <= jiffies)
		return original;
	return j;
}

void run_timer_softirq(softirq_action *)
{
	tvec_base *base = cpu_base(smp_processor_id());
	perf_event_do_pending();
	hrtimer_run_pending();
	if (time_after_eq(jiffies, base->timer_jiffies))
		__run_timers(base);
}

int init_timers_cpu(int cpu)
{
	tvec_base *base = tvec_bases[cpu];
	// The first CPU prepared takes the static wheel and later ones allocate theirs. A CPU that
	// returns finds its done flag and reuses its wheel; reinitializing it loses no timers because
	// migrate_timers emptied it.
	if (!tvec_base_done[cpu]) {
		if (boot_done) {
			base = (tvec_base *)kzalloc(sizeof(*base), GFP_KERNEL);
			if (!base)
				return -ENOMEM;
			// A wheel address with the flag bit set would make each of its timers look deferrable.
			if (tbase_get_deferrable(base)) {
				WARN_ON(1);
				kfree(base);
				return -ENOMEM;
			}
		} else {
			base = &boot_tvec_bases;
			boot_done = true;
		}
		tvec_bases[cpu] = base;
		tvec_base_done[cpu] = true;
	}
	spin_lock_init(&base->lock);
	base->running_timer = nullptr;
	for (int j = 0; j < TVN_SIZE; j++) {
		INIT_LIST_HEAD(base->tv5.vec + j);
		INIT_LIST_HEAD(base->tv4.vec + j);
		INIT_LIST_HEAD(base->tv3.vec + j);
		INIT_LIST_HEAD(base->tv2.vec + j);
	}
	for (int j = 0; j < TVR_SIZE; j++)
		INIT_LIST_HEAD(base->tv1.vec + j);
	// Starting at the present spares the first run a walk through past ticks, and an equal
	// next_timer means unknown.
	base->timer_jiffies = jiffies;
	base->next_timer = base->timer_jiffies;
	return 0;
}

void migrate_timer_list(tvec_base *new_base, list_head *head)
{
	while (!list_empty(head)) {
		timer_list *timer = container_of(head->next, timer_list, entry);
		// The timers stay pending throughout the move; migrate_timers holds both locks.
		detach_timer(timer, false);
		timer_set_base(timer, new_base);
		note_next_timer(new_base, timer);
		internal_add_timer(new_base, timer);
	}
}

void migrate_timers(int cpu)
{
	BUG_ON(cpu_online(cpu));
	tvec_base *old_base = cpu_base(cpu);
	tvec_base *new_base = cpu_base(smp_processor_id());
	// The surviving CPU's lock is taken first, then the dead one's. The nested form tells the lock
	// checker that two locks of one class are held on purpose.
	spin_lock_irq(&new_base->lock);
	spin_lock_nested(&old_base->lock, 1);
	BUG_ON(old_base->running_timer);
	for (int i = 0; i < TVR_SIZE; i++)
		migrate_timer_list(new_base, old_base->tv1.vec + i);
	for (int i = 0; i < TVN_SIZE; i++) {
		migrate_timer_list(new_base, old_base->tv2.vec + i);
		migrate_timer_list(new_base, old_base->tv3.vec + i);
		migrate_timer_list(new_base, old_base->tv4.vec + i);
		migrate_timer_list(new_base, old_base->tv5.vec + i);
	}
	spin_unlock(&old_base->lock);
	spin_unlock_irq(&new_base->lock);
}
}

extern "C" {

void init_timer_key(timer_list *timer)
{
	trace_timer_init(timer);
	timer->entry.next = nullptr;
	// Set even before the first arming, because lock_timer_base would spin forever on a null base.
	timer->base = cpu_base(raw_smp_processor_id());
	timer->start_site = nullptr;
	timer->start_pid = -1;
	memset(timer->start_comm, 0, sizeof(timer->start_comm));
}
EXPORT_SYMBOL(init_timer_key);

void init_timer_deferrable_key(timer_list *timer)
{
	init_timer_key(timer);
	timer_set_deferrable(timer);
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	// Re-arming for the same tick is common in networking: no lock needed.
	if (timer_pending(timer) && timer->expires == expires)
		return 1;
	return __mod_timer(timer, expires, false, false);
}
EXPORT_SYMBOL(mod_timer);

int mod_timer_pinned(timer_list *timer, unsigned long expires)
{
	if (timer->expires == expires && timer_pending(timer))
		return 1;
	return __mod_timer(timer, expires, false, true);
}

int mod_timer_pending(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, true, false);
}

void add_timer(timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	mod_timer(timer, timer->expires);
}

void add_timer_on(timer_list *timer, int cpu)
{
	tvec_base *base = cpu_base(cpu);

	timer_stats_timer_set_start_info(timer);
	BUG_ON(timer_pending(timer) || !timer->function);
	// The timer is not pending, so the target wheel's lock suffices and the old base is simply
	// replaced. The caller must keep others from arming it meanwhile.
	spin_irqsave_guard guard(&base->lock);
	timer_set_base(timer, base);
	trace_timer_start(timer, timer->expires);
	note_next_timer(base, timer);
	internal_add_timer(base, timer);
	// An idle tickless CPU must look at its next event again.
	wake_up_idle_cpu(cpu);
}

int del_timer(timer_list *timer)
{
	unsigned long flags;
	int ret = 0;

	timer->start_site = nullptr;
	// The unlocked test saves the lock for idle timers; it is repeated under the lock because the
	// timer may have expired in between. A callback already running is not waited for.
	if (timer_pending(timer)) {
		tvec_base *base = lock_timer_base(timer, &flags);
		if (timer_pending(timer)) {
			detach_timer(timer, true);
			forget_next_timer(base, timer);
			ret = 1;
		}
		spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

// Returns -1 while the callback is running, leaving the timer untouched, 1 if a pending timer was
// removed and 0 if there was none.
int try_to_del_timer_sync(timer_list *timer)
{
	unsigned long flags;
	int ret = -1;

	tvec_base *base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer) {
		ret = 0;
		if (timer_pending(timer)) {
			detach_timer(timer, true);
			forget_next_timer(base, timer);
			ret = 1;
		}
	}
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int del_timer_sync(timer_list *timer)
{
	// Spins until the callback has finished. Calling this from the timer's own callback, or
	// holding a lock that callback needs, would never end.
	for (;;) {
		int ret = try_to_del_timer_sync(timer);
		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}
EXPORT_SYMBOL(del_timer_sync);

unsigned long __round_jiffies(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, false); }
unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	// jiffies is read once, so the same value is added and taken off even if a tick passes in
	// between.
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}
unsigned long round_jiffies(unsigned long j) { return round_jiffies_common(j, raw_smp_processor_id(), false); }
unsigned long round_jiffies_relative(unsigned long j) { return __round_jiffies_relative(j, raw_smp_processor_id()); }
unsigned long __round_jiffies_up(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, true); }
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}
unsigned long round_jiffies_up(unsigned long j) { return round_jiffies_common(j, raw_smp_processor_id(), true); }
unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, raw_smp_processor_id());
}

unsigned long get_next_timer_interrupt(unsigned long now)
{
	int cpu = smp_processor_id();
	if (!cpu_online(cpu))
		return now + NEXT_TIMER_MAX_DELTA;

	tvec_base *base = cpu_base(cpu);
	spin_lock(&base->lock);
	if (time_before_eq(base->next_timer, base->timer_jiffies))
		base->next_timer = __next_timer_interrupt(base);
	unsigned long expires = base->next_timer;
	spin_unlock(&base->lock);

	if (time_before_eq(expires, now))
		return now;

	ktime_t hr_delta = hrtimer_get_next_event();
	if (hr_delta == KTIME_MAX)
		return expires;
	// An hrtimer already due is answered with the next tick; now itself would mean that a wheel
	// timer is due.
	if (hr_delta <= 0)
		return now + 1;
	timespec tsdelta = ktime_to_timespec(hr_delta);
	unsigned long delta = timespec_to_jiffies(&tsdelta);
	if (delta > NEXT_TIMER_MAX_DELTA)
		delta = NEXT_TIMER_MAX_DELTA;
	// A delay that converts to zero ticks still counts as one, so the result stays after now.
	if (delta < 1)
		delta = 1;
	now += delta;
	if (time_before(now, expires))
		return now;
	return expires;
}

int timer_cpu_notify(notifier_block *self, unsigned long action, void *hcpu)
{
	int cpu = (long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN:
		if (init_timers_cpu(cpu) < 0)
			return notifier_from_errno(-ENOMEM);
		break;
	case CPU_DEAD:
	case CPU_DEAD | CPU_TASKS_FROZEN:
		migrate_timers(cpu);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

void init_timers(void)
{
	// The boot CPU is prepared by a direct call, since the notifier is registered only afterwards
	// and serves the CPUs brought up later. Its wheel must exist before the softirq can run.
	int err = timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)(long)smp_processor_id());
	BUG_ON(err != NOTIFY_OK);
	register_cpu_notifier(&timers_nb);
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}
}
