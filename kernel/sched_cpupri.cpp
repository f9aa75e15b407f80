// The priority map of a root domain: which CPUs run idle, normal or real-time work of each
// priority, so that pushing a real-time task needs no walk over the run queues.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

#include "sched_cpupri.h"

extern "C" {
int cpupri_convert_prio(int prio)
{
	if (prio == CPUPRI_INVALID)
		return CPUPRI_INVALID;
	if (prio == MAX_PRIO)
		return CPUPRI_IDLE;
	if (prio >= MAX_RT_PRIO)
		return CPUPRI_NORMAL;
	return MAX_RT_PRIO - prio + 1;
}

int cpupri_find(cpupri *cp, task_struct *p, cpumask *lowest_mask)
{
	int task_pri = cpupri_convert_prio(p->prio);
	BUG_ON(task_pri >= CPUPRI_NR_PRIORITIES);

	for (int idx = 0; idx < task_pri; idx++) {
		if (!test_bit(idx, cp->pri_active))
			continue;
		cpupri_vec *vec = &cp->pri_to_cpu[idx];
		if (!cpumask_intersects(&p->cpus_allowed, &vec->mask))
			continue;
		if (lowest_mask) {
			cpumask_and(lowest_mask, &p->cpus_allowed, &vec->mask);
			// The level may have emptied since the bit was read.
			if (cpumask_empty(lowest_mask))
				continue;
		}
		return 1;
	}
	return 0;
}

void cpupri_set(cpupri *cp, int cpu, int newpri)
{
	int oldpri = cp->cpu_to_pri[cpu];
	newpri = cpupri_convert_prio(newpri);
	BUG_ON(newpri < CPUPRI_INVALID || newpri >= CPUPRI_NR_PRIORITIES);
	if (newpri == oldpri)
		return;

	// Join the new level before leaving the old one, so that a reader never misses the CPU.
	if (newpri != CPUPRI_INVALID) {
		cpupri_vec *vec = &cp->pri_to_cpu[newpri];
		unsigned long flags = _spin_lock_irqsave(&vec->lock);
		cpumask_set_cpu(cpu, &vec->mask);
		if (++vec->count == 1)
			set_bit(newpri, cp->pri_active);
		_spin_unlock_irqrestore(&vec->lock, flags);
	}
	if (oldpri != CPUPRI_INVALID) {
		cpupri_vec *vec = &cp->pri_to_cpu[oldpri];
		unsigned long flags = _spin_lock_irqsave(&vec->lock);
		if (--vec->count == 0)
			clear_bit(oldpri, cp->pri_active);
		cpumask_clear_cpu(cpu, &vec->mask);
		_spin_unlock_irqrestore(&vec->lock, flags);
	}
	cp->cpu_to_pri[cpu] = newpri;
}

void cpupri_init(cpupri *cp, bool)
{
	for (int i = 0; i < CPUPRI_NR_PRIORITIES; i++) {
		cpupri_vec *vec = &cp->pri_to_cpu[i];
		spin_lock_init(&vec->lock);
		vec->count = 0;
		cpumask_clear(&vec->mask);
	}
	for (unsigned long &w : cp->pri_active)
		w = 0;
	for (int &pri : cp->cpu_to_pri)
		pri = CPUPRI_INVALID;
}

// The map is embedded in its root domain: nothing to free.
void cpupri_cleanup(cpupri *) {}
}
