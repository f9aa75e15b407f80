// Migration threads: one per CPU, moving tasks off the CPU that holds them (affinity changes,
// exec balancing, active balancing) and answering expedited scheduler grace periods.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>

#include "sched_internal.h"
#include "sched_migration.h"

namespace {
// Grace-period request states.
enum {
	// These values are kept in a request's dest_cpu, the field that otherwise holds a CPU number;
	// a null task is what tells the two uses apart.
	RCU_MIGRATION_IDLE = 0,
	RCU_MIGRATION_NEED_QS = 1,
	RCU_MIGRATION_GOT_QS = 2,
	RCU_MIGRATION_MUST_SYNC = 3,
};

// One static request per CPU, reused by each expedited pass. The mutex admits one pass at a time,
// so a request is not queued again while a thread may still be serving it.
DEFINE_PER_CPU(migration_req, rcu_migration_req);
DEFINE_MUTEX(rcu_sched_expedited_mutex);

// Queues a move of p to dest_cpu on p's run queue (locked); 1 when the thread must run, 0 when
// p is neither queued nor running and its next wake-up places it.
int migrate_task(task_struct *p, int dest_cpu, migration_req *req)
{
	rq *rq = task_rq(p);
	if (!p->se.on_rq && !task_running(rq, p))
		return 0;
	init_completion(&req->done);
	req->task = p;
	req->dest_cpu = dest_cpu;
	// Added at the head, where the thread also takes from, so the newest request is served first.
	list_add(&req->list, &rq->migration_queue);
	return 1;
}

// With rq locked, wakes its migration thread after unlocking and waits for the request.
void run_migration_request(rq *rq, unsigned long *flags, migration_req *req)
{
	task_struct *mt = rq->migration_thread;
	// The reference keeps the thread's task_struct valid once the lock is gone, when hotplug may
	// stop the thread and drop its own reference.
	get_task_struct(mt);
	task_rq_unlock(rq, flags);
	wake_up_process(mt);
	put_task_struct(mt);
	wait_for_completion(&req->done);
}

// The busiest CPU's thread pushes its running task's neighbours to push_cpu; busiest locked.
void active_load_balance(rq *busiest_rq, int busiest_cpu)
{
	// The migration thread itself counts as running here, so a count of 1 leaves nothing to push.
	if (busiest_rq->nr_running <= 1)
		return;
	int target_cpu = busiest_rq->push_cpu;
	rq *target_rq = cpu_rq(target_cpu);
	BUG_ON(busiest_rq == target_rq);

	double_lock_balance(busiest_rq, target_rq);
	update_rq_clock(busiest_rq);
	update_rq_clock(target_rq);
	sched_domain *sd = target_rq->sd;
	// Finds the target's lowest balancing domain that also spans the busiest CPU; without one
	// nothing is moved.
	for (; sd; sd = sd->parent)
		if ((sd->flags & SD_LOAD_BALANCE) && cpumask_test_cpu(busiest_cpu, &sd->span))
			break;
	if (sd) {
		for (const sched_class *c = &rt_sched_class; c; c = c->next)
			if (c->move_one_task && c->move_one_task(target_rq, target_cpu, busiest_rq, sd, CPU_IDLE))
				break;
	}
	double_unlock_balance(busiest_rq, target_rq);
}

}  // namespace

extern "C" {
int synchronize_sched_expedited_count;
int rcu_expedited_state = RCU_EXPEDITED_STATE_IDLE;

int __migrate_task(task_struct *p, int src_cpu, int dest_cpu)
{
	if (!cpu_active(dest_cpu))
		return 0;
	rq *rq_src = cpu_rq(src_cpu);
	rq *rq_dest = cpu_rq(dest_cpu);
	double_rq_lock(rq_src, rq_dest);
	int ret = 0;
	if (task_cpu(p) != src_cpu) {
		// Already moved: nothing left to do.
		ret = 1;
		goto done;
	}
	// The affinity may have changed since the request was queued, so it is tested again under both
	// locks.
	if (!cpumask_test_cpu(dest_cpu, &p->cpus_allowed))
		goto done;
	// A task that went to sleep meanwhile is left alone and still counts as success: its next
	// wake-up chooses the CPU.
	if (p->se.on_rq) {
		// The task must leave the source queue before its CPU changes, because task_rq follows the
		// CPU and the source's load and counts must be the ones reduced.
		deactivate_task(rq_src, p, 0);
		set_task_cpu(p, dest_cpu);
		activate_task(rq_dest, p, 0);
		check_preempt_curr(rq_dest, p, 0);
	}
	ret = 1;
done:
	double_rq_unlock(rq_src, rq_dest);
	return ret;
}

int migration_thread(int cpu)
{
	rq *rq = cpu_rq(cpu);
	BUG_ON(rq->migration_thread != current);

	// The state is set before the queue is tested, so a wake-up arriving between the test and
	// schedule() makes the thread runnable again instead of being lost.
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		_spin_lock_irq(&rq->lock);
		if (!cpu_online(cpu)) {
			spin_unlock_irq(&rq->lock);
			break;
		}
		if (rq->active_balance) {
			active_load_balance(rq, cpu);
			rq->active_balance = 0;
		}
		if (list_empty(&rq->migration_queue)) {
			spin_unlock_irq(&rq->lock);
			schedule();
			set_current_state(TASK_INTERRUPTIBLE);
			continue;
		}
		migration_req *req = container_of(rq->migration_queue.next, migration_req, list);
		// Unlinked under the lock, so the drain of a dead CPU's queue cannot complete the same
		// request a second time.
		list_del_init(&req->list);
		if (req->task) {
			// Only the lock is dropped: interrupts stay off through __migrate_task, which takes
			// both run queue locks itself, until local_irq_enable below.
			spin_unlock(&rq->lock);
			__migrate_task(req->task, cpu, req->dest_cpu);
		} else if (likely(cpu == smp_processor_id())) {
			// This thread running on its own CPU means that CPU has been through a context switch,
			// which is a quiescent state for scheduler RCU.
			req->dest_cpu = RCU_MIGRATION_GOT_QS;
			spin_unlock(&rq->lock);
		} else {
			req->dest_cpu = RCU_MIGRATION_MUST_SYNC;
			spin_unlock(&rq->lock);
			WARN_ONCE(1, "migration_thread() on CPU %d, expected %d\n", smp_processor_id(), cpu);
		}
		local_irq_enable();
		// Must be the last use of req: a requester that wakes may return and take its stack, and
		// the request, with it.
		complete(&req->done);
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

int set_cpus_allowed_ptr(task_struct *p, const cpumask *new_mask)
{
	unsigned long flags;
	rq *rq;
	int ret = 0;
again:
	// A waking task is between run queues: wait until its CPU is settled.
	while (__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) == TASK_WAKING)
		__asm__ __volatile__("pause" ::: "memory");
	rq = task_rq_lock(p, &flags);
	// The state can change between the unlocked wait and taking the lock, so it is tested again
	// here.
	if (p->state == TASK_WAKING) {
		task_rq_unlock(rq, &flags);
		goto again;
	}
	if (!cpumask_intersects(new_mask, cpu_active_mask)) {
		ret = -EINVAL;
		goto out;
	}
	// A thread bound to its CPU may change its own mask, but others may only set the mask it
	// already has.
	if (unlikely((p->flags & PF_THREAD_BOUND) && p != current &&
		     !cpumask_equal(&p->cpus_allowed, new_mask))) {
		ret = -EINVAL;
		goto out;
	}
	if (p->sched_class->set_cpus_allowed) {
		p->sched_class->set_cpus_allowed(p, new_mask);
	} else {
		cpumask_copy(&p->cpus_allowed, new_mask);
		p->rt.nr_cpus_allowed = (int)cpumask_weight(new_mask);
	}
	if (cpumask_test_cpu(task_cpu(p), new_mask))
		goto out;
	{
		migration_req req;
		// A task on CPU 5 given the mask 2-3, with both active, is sent to CPU 2.
		if (migrate_task(p, (int)cpumask_first_and(cpu_active_mask, new_mask), &req)) {
			run_migration_request(rq, &flags, &req);
			// The lock was already released by run_migration_request, so the exit path below must
			// not run.
			return 0;
		}
	}
out:
	task_rq_unlock(rq, &flags);
	return ret;
}

void sched_exec(void)
{
	task_struct *p = current;
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	int this_cpu = smp_processor_id();
	int dest_cpu = p->sched_class->select_task_rq(rq, p, SD_BALANCE_EXEC, 0);
	// The class is asked directly, so its answer is checked here for affinity and an active CPU.
	if (dest_cpu == this_cpu || !cpumask_test_cpu(dest_cpu, &p->cpus_allowed) || !cpu_active(dest_cpu)) {
		task_rq_unlock(rq, &flags);
		return;
	}
	// Moved while its own CPU's migration thread preempts it.
	migration_req req;
	if (migrate_task(p, dest_cpu, &req)) {
		run_migration_request(rq, &flags, &req);
		return;
	}
	task_rq_unlock(rq, &flags);
}

void synchronize_sched_expedited(void)
{
	int trycount = 0;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	// The count rises at the end of a pass. If it reads 7, snap is 8 and only 9 will do: the pass
	// that makes it 8 may have begun before this call, the next one cannot have.
	int snap = __atomic_load_n(&synchronize_sched_expedited_count, __ATOMIC_SEQ_CST) + 1;
	get_online_cpus();
	while (!mutex_trylock(&rcu_sched_expedited_mutex)) {
		put_online_cpus();
		// With 4 CPUs online the waits are 4, 8, up to 40 microseconds; the eleventh failed try
		// falls back to a normal grace period.
		if (trycount++ < 10) {
			udelay(trycount * num_online_cpus());
		} else {
			synchronize_sched();
			return;
		}
		if (__atomic_load_n(&synchronize_sched_expedited_count, __ATOMIC_SEQ_CST) - snap > 0) {
			// A whole pass began and ended after our snapshot.
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			return;
		}
		get_online_cpus();
	}

	rcu_expedited_state = RCU_EXPEDITED_STATE_POST;
	// All requests are posted before any is waited for, so the CPUs answer in parallel. Hotplug is
	// held off throughout, so both loops visit the same CPUs.
	for (unsigned int cpu = cpumask_first(cpu_online_mask); cpu < (unsigned)nr_cpu_ids;
	     cpu = cpumask_next(cpu, cpu_online_mask)) {
		rq *rq = cpu_rq(cpu);
		migration_req *req = &per_cpu(rcu_migration_req, cpu);
		init_completion(&req->done);
		req->task = nullptr;
		req->dest_cpu = RCU_MIGRATION_NEED_QS;
		unsigned long flags = _spin_lock_irqsave(&rq->lock);
		list_add(&req->list, &rq->migration_queue);
		_spin_unlock_irqrestore(&rq->lock, flags);
		wake_up_process(rq->migration_thread);
	}
	bool need_full_sync = false;
	for (unsigned int cpu = cpumask_first(cpu_online_mask); cpu < (unsigned)nr_cpu_ids;
	     cpu = cpumask_next(cpu, cpu_online_mask)) {
		// Shows which CPU is being waited for; CPU numbers cannot clash with the negative idle and
		// post states.
		rcu_expedited_state = (int)cpu;
		migration_req *req = &per_cpu(rcu_migration_req, cpu);
		rq *rq = cpu_rq(cpu);
		wait_for_completion(&req->done);
		unsigned long flags = _spin_lock_irqsave(&rq->lock);
		if (req->dest_cpu == RCU_MIGRATION_MUST_SYNC)
			need_full_sync = true;
		req->dest_cpu = RCU_MIGRATION_IDLE;
		_spin_unlock_irqrestore(&rq->lock, flags);
	}
	rcu_expedited_state = RCU_EXPEDITED_STATE_IDLE;
	__atomic_add_fetch(&synchronize_sched_expedited_count, 1, __ATOMIC_SEQ_CST);
	mutex_unlock(&rcu_sched_expedited_mutex);
	put_online_cpus();
	if (need_full_sync)
		synchronize_sched();
}

// With CPUs 0 and 1 online and no pass running, the line reads "state: -1 / 0:0 1:0". scnprintf
// returns what it really wrote, so cnt stays within the page.
int rcu_expedited_torture_stats(char *page)
{
	const int size = 4096;
	int cnt = scnprintf(page, size, "state: %d /", rcu_expedited_state);
	for (unsigned int cpu = cpumask_first(cpu_online_mask); cpu < (unsigned)nr_cpu_ids;
	     cpu = cpumask_next(cpu, cpu_online_mask))
		cnt += scnprintf(&page[cnt], size - cnt, " %d:%d", cpu, per_cpu(rcu_migration_req, cpu).dest_cpu);
	cnt += scnprintf(&page[cnt], size - cnt, "\n");
	return cnt;
}
}
