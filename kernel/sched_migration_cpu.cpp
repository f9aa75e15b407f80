// The scheduler follows CPU hotplug: one "migration/%d" thread per CPU, created before the
// CPU comes up and stopped after it is gone, and a dead CPU emptied of every task and count.
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

#include "sched_internal.h"
#include "sched_migration.h"

#include <asm/irqflags.h>
#include <asm/mmu_context.h>

namespace {
int migration_thread_fn(void *data) { return migration_thread((int)(long)data); }

// Every thread still assigned to the dead CPU, the caller aside, goes elsewhere.
void migrate_live_tasks(int src_cpu)
{
	_read_lock(&tasklist_lock);
	task_struct *g = &init_task;
	do {
		task_struct *p = g;
		do {
			if (p != current && task_cpu(p) == src_cpu)
				move_task_off_dead_cpu(src_cpu, p);
			p = next_thread(p);
		} while (p != g);
		g = container_of(g->tasks.next, task_struct, tasks);
	} while (g != &init_task);
	read_unlock(&tasklist_lock);
}

// Only the real-time and fair classes can still hold tasks; the idle class always answers.
task_struct *pick_queued_task(rq *rq)
{
	for (const sched_class *c = &rt_sched_class; c && c != &idle_sched_class; c = c->next) {
		task_struct *p = c->pick_next_task(rq);
		if (p)
			return p;
	}
	return nullptr;
}

// What is still queued on a dead run queue (locked) can only be exiting: anything else would
// have been found on the task list.
void migrate_dead_tasks(int dead_cpu)
{
	rq *rq = cpu_rq(dead_cpu);
	while (rq->nr_running) {
		task_struct *next = pick_queued_task(rq);
		if (!next)
			break;
		next->sched_class->put_prev_task(rq, next);
		BUG_ON(!next->exit_state);
		BUG_ON(next->state == TASK_DEAD);
		get_task_struct(next);
		spin_unlock_irq(&rq->lock);
		move_task_off_dead_cpu(dead_cpu, next);
		_spin_lock_irq(&rq->lock);
		put_task_struct(next);
	}
}

// Only the sum over CPUs means anything, so the dead CPU's share goes to a live one.
void migrate_nr_uninterruptible(rq *rq_src)
{
	rq *rq_dest = cpu_rq((int)cpumask_any(cpu_active_mask));
	unsigned long flags;
	local_irq_save(flags);
	double_rq_lock(rq_src, rq_dest);
	rq_dest->nr_uninterruptible += rq_src->nr_uninterruptible;
	rq_src->nr_uninterruptible = 0;
	double_rq_unlock(rq_src, rq_dest);
	local_irq_restore(flags);
}

void calc_global_load_remove(rq *rq)
{
	__atomic_sub_fetch(&calc_load_tasks.counter, (int)rq->calc_load_active, __ATOMIC_SEQ_CST);
	rq->calc_load_active = 0;
}

// The dead CPU's run queue gives up its idle task's boost and every task and count it held.
void migration_dead(int cpu)
{
	migrate_live_tasks(cpu);
	rq *rq = cpu_rq(cpu);
	_spin_lock_irq(&rq->lock);
	update_rq_clock(rq);
	deactivate_task(rq, rq->idle, 0);
	__setscheduler(rq, rq->idle, SCHED_NORMAL, 0);
	rq->idle->sched_class = &idle_sched_class;
	migrate_dead_tasks(cpu);
	spin_unlock_irq(&rq->lock);
	migrate_nr_uninterruptible(rq);
	BUG_ON(rq->nr_running != 0);
	calc_global_load_remove(rq);

	// Requests nobody will serve now: their waiters go on, the tasks stay where they are.
	_spin_lock_irq(&rq->lock);
	while (!list_empty(&rq->migration_queue)) {
		migration_req *req = container_of(rq->migration_queue.next, migration_req, list);
		list_del_init(&req->list);
		spin_unlock_irq(&rq->lock);
		complete(&req->done);
		_spin_lock_irq(&rq->lock);
	}
	spin_unlock_irq(&rq->lock);
}
}  // namespace

extern "C" {
void move_task_off_dead_cpu(int dead_cpu, task_struct *p)
{
	rq *rq = cpu_rq(dead_cpu);
	int dest_cpu = -1;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&rq->lock);
	if (task_cpu(p) == dead_cpu && p->state != TASK_WAKING)
		dest_cpu = select_fallback_rq(dead_cpu, p);
	spin_unlock(&rq->lock);
	// A failure means the affinity changed meanwhile: that change moves the task.
	if (dest_cpu >= 0)
		__migrate_task(p, dead_cpu, dest_cpu);
	local_irq_restore(flags);
}

void sched_idle_next(void)
{
	int this_cpu = smp_processor_id();
	rq *rq = cpu_rq(this_cpu);
	task_struct *p = rq->idle;
	BUG_ON(cpu_online(this_cpu));

	// Ahead of everything else, so that whatever is left can be moved away.
	unsigned long flags = _spin_lock_irqsave(&rq->lock);
	__setscheduler(rq, p, SCHED_FIFO, MAX_RT_PRIO - 1);
	update_rq_clock(rq);
	activate_task(rq, p, 0);
	_spin_unlock_irqrestore(&rq->lock, flags);
}

void idle_task_exit(void)
{
	mm_struct *mm = current->active_mm;
	BUG_ON(cpu_online(smp_processor_id()));
	if (mm != &init_mm)
		switch_mm(mm, &init_mm, current);
	mmdrop(mm);
}

int migration_call(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	rq *rq;
	unsigned long flags;

	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE: {
		task_struct *p = kthread_create_ve(&ve0, migration_thread_fn, (void *)(long)cpu, "migration/%d", cpu);
		if (IS_ERR(p))
			return NOTIFY_BAD;
		kthread_bind(p, cpu);
		rq = task_rq_lock(p, &flags);
		__setscheduler(rq, p, SCHED_FIFO, MAX_RT_PRIO - 1);
		task_rq_unlock(rq, &flags);
		get_task_struct(p);
		cpu_rq(cpu)->migration_thread = p;
		cpu_rq(cpu)->calc_load_update = calc_load_update;
		break;
	}
	case CPU_ONLINE:
		wake_up_process(cpu_rq(cpu)->migration_thread);
		rq = cpu_rq(cpu);
		flags = _spin_lock_irqsave(&rq->lock);
		if (rq->rd) {
			BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
			set_rq_online(rq);
		}
		_spin_unlock_irqrestore(&rq->lock, flags);
		break;
	case CPU_UP_CANCELED:
		rq = cpu_rq(cpu);
		if (!rq->migration_thread)
			break;
		kthread_bind(rq->migration_thread, cpumask_any(cpu_online_mask));
		kthread_stop(rq->migration_thread);
		put_task_struct(rq->migration_thread);
		rq->migration_thread = nullptr;
		break;
	case CPU_DYING:
		rq = cpu_rq(cpu);
		flags = _spin_lock_irqsave(&rq->lock);
		if (rq->rd) {
			BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
			set_rq_offline(rq);
		}
		_spin_unlock_irqrestore(&rq->lock, flags);
		break;
	case CPU_DEAD:
		migration_dead(cpu);
		break;
	case CPU_POST_DEAD:
		rq = cpu_rq(cpu);
		if (rq->migration_thread) {
			kthread_stop(rq->migration_thread);
			put_task_struct(rq->migration_thread);
			rq->migration_thread = nullptr;
		}
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static notifier_block migration_notifier = {
	.notifier_call = migration_call,
	.next = nullptr,
	.priority = 10,
};

int migration_init(void)
{
	void *cpu = (void *)(long)smp_processor_id();
	int err = migration_call(&migration_notifier, CPU_UP_PREPARE, cpu);
	BUG_ON(err == NOTIFY_BAD);
	migration_call(&migration_notifier, CPU_ONLINE, cpu);
	register_cpu_notifier(&migration_notifier);
	return 0;
}
}
early_initcall(migration_init);
