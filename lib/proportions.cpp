// Floating proportions. The global event counter doubles as a clock: its bits above
// shift - 1 number the periods. A participant remembers the period it last saw and, when it
// next looks, halves its own events once for every period that went by, so old events fade
// without anyone walking the participants.
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/kernel.h>
#include <quorv/proportions.h>
#include <quorv/rcupdate.h>
#include <asm/irqflags.h>

namespace {

// The batch of the per-CPU participant counters: 8 x (1 + log2 of the CPU ids).
s32 prop_batch() { return 8 * fls(nr_cpu_ids); }

unsigned long half_period(const prop_global *pg) { return 1UL << (pg->shift - 1); }

prop_global *prop_get_global(prop_descriptor *pd)
{
	rcu_read_lock();
	int index = ACCESS_ONCE(pd->index);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return &pd->pg[index];
}

void prop_put_global(prop_descriptor *pd, prop_global *pg) { rcu_read_unlock(); }

// A period number taken with another shift, restated for the new one.
void prop_adjust_shift(int *pl_shift, unsigned long *pl_period, int new_shift)
{
	int offset = *pl_shift - new_shift;
	if (!offset)
		return;
	if (offset < 0)
		*pl_period <<= -offset;
	else
		*pl_period >>= offset;
	*pl_shift = new_shift;
}

// The global count rounded down to its period, and the count within that period.
unsigned long global_period(const prop_global *pg)
{
	return (unsigned long)percpu_counter_read(&pg->events) & ~(half_period(pg) - 1);
}
unsigned long global_in_period(const prop_global *pg)
{
	return (unsigned long)percpu_counter_read(&pg->events) & (half_period(pg) - 1);
}

void prop_norm_percpu(prop_global *pg, prop_local_percpu *pl)
{
	unsigned long now = global_period(pg);
	if (pl->period == now)
		return;

	spin_irqsave_guard guard(&pl->lock);
	prop_adjust_shift(&pl->shift, &pl->period, pg->shift);
	unsigned long missed = (now - pl->period) >> (pg->shift - 1);
	if (missed < BITS_PER_LONG) {
		s32 batch = prop_batch();
		s64 val = percpu_counter_read(&pl->events);
		// Near zero the unfolded parts matter: take the exact value.
		if (val < (s64)nr_cpu_ids * batch)
			val = percpu_counter_sum(&pl->events);
		__percpu_counter_add(&pl->events, -val + (val >> missed), batch);
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	pl->period = now;
}

void prop_norm_single(prop_global *pg, prop_local_single *pl)
{
	unsigned long now = global_period(pg);
	if (pl->period == now)
		return;

	spin_irqsave_guard guard(&pl->lock);
	prop_adjust_shift(&pl->shift, &pl->period, pg->shift);
	unsigned long missed = (now - pl->period) >> (pg->shift - 1);
	if (missed < BITS_PER_LONG)
		pl->events >>= missed;
	else
		pl->events = 0;
	pl->period = now;
}

} // namespace

extern "C" {

int prop_descriptor_init(prop_descriptor *pd, int shift)
{
	if (shift > PROP_MAX_SHIFT)
		shift = PROP_MAX_SHIFT;
	pd->index = 0;
	pd->pg[0].shift = shift;
	mutex_init(&pd->mutex);
	int err = percpu_counter_init(&pd->pg[0].events, 0);
	if (err)
		return err;
	pd->pg[1].shift = shift;
	err = percpu_counter_init(&pd->pg[1].events, 0);
	if (err)
		percpu_counter_destroy(&pd->pg[0].events);
	return err;
}

void prop_change_shift(prop_descriptor *pd, int shift)
{
	if (shift > PROP_MAX_SHIFT)
		shift = PROP_MAX_SHIFT;

	mutex_lock(&pd->mutex);
	int index = pd->index ^ 1;
	int offset = pd->pg[pd->index].shift - shift;
	if (offset) {
		pd->pg[index].shift = shift;

		unsigned long flags;
		local_irq_save(flags);
		s64 events = percpu_counter_sum(&pd->pg[pd->index].events);
		if (offset < 0)
			events <<= -offset;
		else
			events >>= offset;
		percpu_counter_set(&pd->pg[index].events, events);
		// Readers that see the new index must see its counter set up.
		__atomic_thread_fence(__ATOMIC_RELEASE);
		pd->index = index;
		local_irq_restore(flags);

		synchronize_rcu();
	}
	mutex_unlock(&pd->mutex);
}

int prop_local_init_percpu(prop_local_percpu *pl)
{
	spin_lock_init(&pl->lock);
	pl->shift = 0;
	pl->period = 0;
	return percpu_counter_init(&pl->events, 0);
}

void prop_local_destroy_percpu(prop_local_percpu *pl) { percpu_counter_destroy(&pl->events); }

void __prop_inc_percpu(prop_descriptor *pd, prop_local_percpu *pl)
{
	prop_global *pg = prop_get_global(pd);
	prop_norm_percpu(pg, pl);
	__percpu_counter_add(&pl->events, 1, prop_batch());
	percpu_counter_add(&pg->events, 1);
	prop_put_global(pd, pg);
}

void __prop_inc_percpu_max(prop_descriptor *pd, prop_local_percpu *pl, long frac)
{
	prop_global *pg = prop_get_global(pd);
	prop_norm_percpu(pg, pl);
	if (unlikely(frac != (long)PROP_FRAC_BASE)) {
		long numerator = (long)percpu_counter_read_positive(&pl->events);
		long denominator = (long)(half_period(pg) + global_in_period(pg));
		if (numerator > ((denominator * frac) >> PROP_FRAC_SHIFT)) {
			prop_put_global(pd, pg);
			return;
		}
	}
	__percpu_counter_add(&pl->events, 1, prop_batch());
	percpu_counter_add(&pg->events, 1);
	prop_put_global(pd, pg);
}

void prop_fraction_percpu(prop_descriptor *pd, prop_local_percpu *pl, long *numerator,
			  long *denominator)
{
	prop_global *pg = prop_get_global(pd);
	prop_norm_percpu(pg, pl);
	*numerator = (long)percpu_counter_read_positive(&pl->events);
	*denominator = (long)(half_period(pg) + global_in_period(pg));
	prop_put_global(pd, pg);
}

int prop_local_init_single(prop_local_single *pl)
{
	spin_lock_init(&pl->lock);
	pl->shift = 0;
	pl->period = 0;
	pl->events = 0;
	return 0;
}

void prop_local_destroy_single(prop_local_single *pl) {}

void __prop_inc_single(prop_descriptor *pd, prop_local_single *pl)
{
	prop_global *pg = prop_get_global(pd);
	prop_norm_single(pg, pl);
	pl->events++;
	percpu_counter_add(&pg->events, 1);
	prop_put_global(pd, pg);
}

void prop_fraction_single(prop_descriptor *pd, prop_local_single *pl, long *numerator,
			  long *denominator)
{
	prop_global *pg = prop_get_global(pd);
	prop_norm_single(pg, pl);
	*numerator = (long)pl->events;
	*denominator = (long)(half_period(pg) + global_in_period(pg));
	prop_put_global(pd, pg);
}
}
