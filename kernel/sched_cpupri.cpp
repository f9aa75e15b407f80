// Root domains and their priority map: which CPUs run idle, normal or real-time work of each
// priority, so that pushing a real-time task needs no walk over the run queues.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/sched.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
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

int cpupri_init(cpupri *cp, bool)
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
	return 0;
}

// The map is embedded in its root domain: nothing to free.
void cpupri_cleanup(cpupri *) {}

static void init_rootdomain(root_domain *rd)
{
	*rd = {};
	cpupri_init(&rd->cpupri, false);
}

void init_defrootdomain(void)
{
	init_rootdomain(&def_root_domain);
	def_root_domain.refcount.counter = 1;
}

void set_rq_online(rq *rq)
{
	if (rq->online)
		return;
	cpumask_set_cpu(rq->cpu, &rq->rd->online);
	rq->online = 1;
	for (const sched_class *class_ = &rt_sched_class; class_; class_ = class_->next)
		if (class_->rq_online)
			class_->rq_online(rq);
}

void set_rq_offline(rq *rq)
{
	if (!rq->online)
		return;
	for (const sched_class *class_ = &rt_sched_class; class_; class_ = class_->next)
		if (class_->rq_offline)
			class_->rq_offline(rq);
	cpumask_clear_cpu(rq->cpu, &rq->rd->online);
	rq->online = 0;
}

void rq_attach_root(rq *rq, root_domain *rd)
{
	root_domain *old_rd = nullptr;
	unsigned long flags = _spin_lock_irqsave(&rq->lock);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu(rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu(rq->cpu, &old_rd->span);
		// Freed below once the last run queue has left it.
		if (__atomic_sub_fetch(&old_rd->refcount.counter, 1, __ATOMIC_SEQ_CST))
			old_rd = nullptr;
	}
	__atomic_add_fetch(&rd->refcount.counter, 1, __ATOMIC_SEQ_CST);
	rq->rd = rd;
	cpumask_set_cpu(rq->cpu, &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	_spin_unlock_irqrestore(&rq->lock, flags);

	if (old_rd && old_rd != &def_root_domain) {
		synchronize_rcu();
		cpupri_cleanup(&old_rd->cpupri);
		kfree(old_rd);
	}
}
}
