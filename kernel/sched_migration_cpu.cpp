// The migration threads follow CPU hotplug: one "migration/%d" per CPU, created before the
// CPU comes up and stopped after it is gone.
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

#include "sched_internal.h"
#include "sched_migration.h"

namespace {
int migration_thread_fn(void *data) { return migration_thread((int)(long)data); }
}

extern "C" {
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
