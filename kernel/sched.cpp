// The core of the scheduler: per-CPU run queues, their locking and bookkeeping, the main
// scheduling path with the task switch, wake-ups, fork-time set-up, the tick, and start-up.
#include <quorv/export.h>
#include <quorv/fairsched.h>

#include "sched_internal.h"

#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/mmu_context.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/delayacct.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kprobes.h>
#include <quorv/lock_balance.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/profile.h>
#include <quorv/panic.h>
#include <quorv/perf_event.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched_clock.h>
#include <quorv/smp_lock.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>
#include <trace/sched.h>

// The scheduler's tracepoints: these fire below, the run-time statistics one in the fair class.
DEFINE_TRACE(sched_switch)
DEFINE_TRACE(sched_wakeup)
DEFINE_TRACE(sched_wakeup_new)
DEFINE_TRACE(sched_wait_task)
DEFINE_TRACE(sched_migrate_task)
DEFINE_TRACE(sched_stat_wait)
DEFINE_TRACE(sched_stat_runtime)
DEFINE_TRACE(sched_stat_sleep)
DEFINE_TRACE(sched_stat_iowait)

namespace {

// One run queue per CPU, reached through cpu_rq and this_rq. A task belongs to the queue of the
// CPU named in its thread_info, so moving a task to another CPU also changes which lock covers it.
DEFINE_PER_CPU(rq, runqueues);

inline void sched_cpu_relax() { __asm__ __volatile__("rep; nop" : : : "memory"); }

// The root group's per-CPU arrays: no entities, and the run queues' root fair queues.
sched_entity *init_task_group_se[NR_CPUS];
cfs_rq *init_task_group_cfs_rq[NR_CPUS];

// Folds sample into avg: avg += (sample - avg) / 8.
inline void update_avg(u64 *avg, u64 sample)
{
	// The signed difference lets the average fall as well as rise: 800 with a sample of 1600
	// becomes 900, with a sample of 0 it becomes 700. A rise of less than 8 is shifted away and
	// leaves the average unchanged.
	s64 diff = (s64)(sample - *avg);
	*avg += diff >> 3;
}

// Decides whether a sleeper is counted in nr_uninterruptible. Sleep and wake-up must get the same
// answer for one sleep, so the count has to be settled before p->state is overwritten.
inline bool task_contributes_to_load(const task_struct *p) { return (p->state & TASK_UNINTERRUPTIBLE) != 0; }

}  // namespace

extern "C" {

unsigned int sysctl_sched_features = SCHED_FEAT_DEFAULT;
int scheduler_running;
// Sum of the calc_load_active values the CPUs have folded in; calc_load_account_active adds only
// differences.
atomic_t calc_load_tasks;
unsigned long calc_load_update;
task_group init_task_group;
list_head task_groups = LIST_HEAD_INIT(task_groups);
root_domain def_root_domain;

// Indexed by static_prio - MAX_RT_PRIO, from most to least favoured. Neighbouring entries differ
// by a factor of about 1.25, as in 1024 against 820, so one nice step shifts the CPU share by the
// same proportion anywhere in the table.
const int prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548, 7620, 6100, 4904, 3906, 3121, 2501, 1991, 1586, 1277,
	1024, 820, 655, 526, 423, 335, 272, 215, 172, 137,
	110, 87, 70, 56, 45, 36, 29, 23, 18, 15,
};

// Holds 2^32 divided by the weight at the same index, so that a division by weight can be done as
// a multiplication and a shift: 2^32 / 1024 = 4194304, and 2^32 / 15 = 286331153. Both tables must
// change together.
const u32 prio_to_wmult[40] = {
	48388, 59856, 76040, 92818, 118348, 147320, 184698, 229616, 287308, 360437,
	449829, 563644, 704093, 875809, 1099582, 1376151, 1717300, 2157191, 2708050, 3363326,
	4194304, 5237765, 6557202, 8165337, 10153587, 12820798, 15790321, 19976592, 24970740, 31350126,
	39045157, 49367440, 61356676, 76695844, 95443717, 119304647, 148102320, 186737708, 238609294, 286331153,
};

rq *cpu_rq(int cpu) { return &per_cpu(runqueues, cpu); }
rq *this_rq(void) { return cpu_rq(smp_processor_id()); }
int task_cpu(const task_struct *p) { return task_thread_info(const_cast<task_struct *>(p))->cpu; }
rq *task_rq(task_struct *p) { return cpu_rq(task_cpu(p)); }
int task_current(rq *rq, task_struct *p) { return rq->curr == p; }
int task_running(rq *rq, task_struct *p) { return task_current(rq, p); }

struct task_group *task_group_of(task_struct *p)
{
	if (!p->fsched_node)
		return &init_task_group;
	// The first word of the node is read as the task_group pointer, so that pointer has to stay
	// its first member.
	return *reinterpret_cast<struct task_group **>(p->fsched_node);
}

// Points the entity at its group's queue and parent entity for the given CPU. In the root group
// se[cpu] is null, so the task's entity has no parent and sits directly on the run queue's own
// fair queue.
void set_task_rq(task_struct *p, unsigned int cpu)
{
	struct task_group *tg = task_group_of(p);
	p->se.cfs_rq = tg->cfs_rq[cpu];
	p->se.parent = tg->se[cpu];
}

void __set_task_cpu(task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	// The release store comes last, so a CPU that sees the new number with an acquiring read also
	// sees the matching cfs_rq and parent.
	__atomic_store_n(&task_thread_info(p)->cpu, cpu, __ATOMIC_RELEASE);
}

int test_tsk_need_resched(task_struct *p) { return test_bit(THR_NEED_RESCHED, &task_thread_info(p)->flags); }
void set_tsk_need_resched(task_struct *p) { set_bit(THR_NEED_RESCHED, &task_thread_info(p)->flags); }
void clear_tsk_need_resched(task_struct *p) { clear_bit(THR_NEED_RESCHED, &task_thread_info(p)->flags); }
int need_resched(void) { return test_tsk_need_resched(current); }

void update_load_add(load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	// The cached inverse belongs to the old weight; zero marks it as not computed.
	lw->inv_weight = 0;
}

void update_load_sub(load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

void inc_cpu_load(rq *rq, unsigned long load) { update_load_add(&rq->load, load); }
void dec_cpu_load(rq *rq, unsigned long load) { update_load_sub(&rq->load, load); }

void update_rq_clock(rq *rq) { rq->clock = sched_clock_cpu(rq->cpu); }

// The task's CPU can change while we wait for its lock: lock, re-read, retry.
rq *task_rq_lock(task_struct *p, unsigned long *flags)
{
	// A task that moves from CPU 0 to CPU 1 while we spin on queue 0 fails the second comparison,
	// and the next round locks queue 1. Interrupts are restored between tries and stay off on
	// return, with the state to restore in *flags.
	for (;;) {
		local_irq_save(*flags);
		struct rq *rq = task_rq(p);
		spin_lock(&rq->lock);
		if (rq == task_rq(p))
			return rq;
		spin_unlock_irqrestore(&rq->lock, *flags);
	}
}

void task_rq_unlock(rq *rq, unsigned long *flags) { spin_unlock_irqrestore(&rq->lock, *flags); }

// Locks in address order, whatever the order of the arguments, so two CPUs locking the same pair
// cannot each hold one and wait for the other. A pair of equal queues is locked once. Interrupts
// must already be off.
void double_rq_lock(rq *rq1, rq *rq2)
{
	BUG_ON(!irqs_disabled());
	if (rq1 == rq2) {
		spin_lock(&rq1->lock);
	} else if (rq1 < rq2) {
		spin_lock(&rq1->lock);
		spin_lock(&rq2->lock);
	} else {
		spin_lock(&rq2->lock);
		spin_lock(&rq1->lock);
	}
	update_rq_clock(rq1);
	update_rq_clock(rq2);
}

void double_rq_unlock(rq *rq1, rq *rq2)
{
	spin_unlock(&rq1->lock);
	if (rq1 != rq2)
		spin_unlock(&rq2->lock);
}

// Called with this_rq locked. If the trylock fails and busiest has the lower address, this_rq is
// released and both are taken in address order. The result 1 tells the caller that this_rq was
// unlocked for a moment, so anything it read from that queue may be stale.
int double_lock_balance(rq *this_rq, rq *busiest)
{
	BUG_ON(!irqs_disabled());
	int ret = 0;
	if (!spin_trylock(&busiest->lock)) {
		if (busiest < this_rq) {
			spin_unlock(&this_rq->lock);
			spin_lock(&busiest->lock);
			spin_lock(&this_rq->lock);
			ret = 1;
		} else {
			spin_lock(&busiest->lock);
		}
	}
	return ret;
}

void double_unlock_balance(rq *, rq *busiest) { spin_unlock(&busiest->lock); }

int runqueue_is_locked(int cpu) { return spin_is_locked(&cpu_rq(cpu)->lock); }

void task_rq_unlock_wait(task_struct *p)
{
	struct rq *rq = task_rq(p);
	spin_unlock_wait(&rq->lock);
}

// Weights of the policies and nice levels.
void set_load_weight(task_struct *p)
{
	if (rt_task(p)) {
		p->se.load.weight = WEIGHT_RT;
		p->se.load.inv_weight = WMULT_RT;
		return;
	}
	if (p->policy == SCHED_IDLE) {
		p->se.load.weight = WEIGHT_IDLEPRIO;
		p->se.load.inv_weight = WMULT_IDLEPRIO;
		return;
	}
	// The clamp keeps the index inside the 40 entries; an index of 20 gives weight 1024 with
	// inverse 4194304.
	int i = p->static_prio - MAX_RT_PRIO;
	if (i < 0)
		i = 0;
	if (i > 39)
		i = 39;
	p->se.load.weight = prio_to_weight[i];
	p->se.load.inv_weight = prio_to_wmult[i];
}

void enqueue_task(rq *rq, task_struct *p, int wakeup, bool head)
{
	// Remembers the run time at wake-up, from which try_to_wake_up measures how long this task ran
	// before it first wakes another.
	if (wakeup)
		p->se.start_runtime = p->se.sum_exec_runtime;
	// Starts the wait for a CPU unless one is already being timed; sched_info_switch or
	// dequeue_task turns the stamp into run_delay.
	if (delayacct_on && !p->sched_info.last_queued)
		p->sched_info.last_queued = task_rq(p)->clock;
	p->sched_class->enqueue_task(rq, p, wakeup, head);
	p->se.on_rq = 1;
}

void dequeue_task(rq *rq, task_struct *p, int sleep)
{
	// When a task goes to sleep, the time it ran since it last woke another task goes into
	// avg_overlap. If it woke nobody, the wake-up granularity goes into avg_wakeup instead.
	if (sleep) {
		if (p->se.last_wakeup) {
			update_avg(&p->se.avg_overlap, p->se.sum_exec_runtime - p->se.last_wakeup);
			p->se.last_wakeup = 0;
		} else {
			update_avg(&p->se.avg_wakeup, sysctl_sched_wakeup_granularity);
		}
	}
	if (delayacct_on && p->sched_info.last_queued)
		p->sched_info.run_delay += task_rq(p)->clock - p->sched_info.last_queued;
	p->sched_info.last_queued = 0;
	p->sched_class->dequeue_task(rq, p, sleep);
	p->se.on_rq = 0;
}

// Puts a task on the queue with all its accounting. The uninterruptible count is taken back here
// only if p->state still shows that sleep; in try_to_wake_up a task set to TASK_WAKING has been
// settled already.
void activate_task(rq *rq, task_struct *p, int wakeup)
{
	if (task_contributes_to_load(p)) {
		rq->nr_uninterruptible--;
		ve_nr_unint_add(p->ve_task_info.owner_env, task_cpu(p), -1);
	}
	enqueue_task(rq, p, wakeup, false);
	rq->nr_running++;
	ve_sched_activate(p, task_cpu(p), ve_sched_cycles());
}

// Mirror of activate_task. p->state must already hold the sleep state, because it decides whether
// the task counts as uninterruptible.
void deactivate_task(rq *rq, task_struct *p, int sleep)
{
	if (task_contributes_to_load(p)) {
		rq->nr_uninterruptible++;
		ve_nr_unint_add(p->ve_task_info.owner_env, task_cpu(p), 1);
	}
	dequeue_task(rq, p, sleep);
	rq->nr_running--;
	ve_nr_running_dec(p->ve_task_info.owner_env, task_cpu(p), ve_sched_cycles());
}

// Asks the CPU running p to reschedule; the caller holds the lock of p's queue. If the flag is
// already set nothing more is sent. On the local CPU the flag is enough, as it is tested at the
// next preemption point.
void resched_task(task_struct *p)
{
	BUG_ON(!spin_is_locked(&task_rq(p)->lock));
	if (test_tsk_need_resched(p))
		return;
	set_tsk_need_resched(p);
	int cpu = task_cpu(p);
	if (cpu == smp_processor_id())
		return;
	// The flag must be visible before the interrupt arrives, or the other CPU could look, find
	// nothing to do and carry on.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	smp_send_reschedule(cpu);
}

void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	// Gives up when the queue is busy, so the request is a hint that may be lost rather than a
	// guarantee.
	if (!spin_trylock_irqsave(&rq->lock, flags))
		return;
	resched_task(rq->curr);
	spin_unlock_irqrestore(&rq->lock, flags);
}

// Works without the queue lock: a CPU that is not running its idle task is left alone, and so is
// the calling CPU.
void wake_up_idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (cpu == smp_processor_id() || rq->curr != rq->idle)
		return;
	set_tsk_need_resched(rq->idle);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	smp_send_reschedule(cpu);
}

// Interrupts a task running on another CPU, which forces it through the kernel entry path. A task
// that is not running, or runs here, needs no interrupt.
void kick_process(task_struct *p)
{
	int cpu = smp_processor_id();
	int tcpu = task_cpu(p);
	if (tcpu != cpu && task_curr(p))
		smp_send_reschedule(tcpu);
}

// Runs func on the CPU p runs on, while it runs there, and waits for it; nothing when p is
// not running.
void task_oncpu_function_call(task_struct *p, void (*func)(void *info), void *info)
{
	int cpu = task_cpu(p);
	if (task_curr(p))
		smp_call_function_single(cpu, func, info, 1);
}

void check_preempt_curr(rq *rq, task_struct *p, int flags)
{
	rq->curr->sched_class->check_preempt_curr(rq, p, flags);
}

// The first CPU that is online, active and allowed; else any allowed active CPU; else the task
// may run anywhere from now on.
int select_fallback_rq(int cpu, task_struct *p)
{
	unsigned int dest = nr_cpu_ids;
	for (unsigned int c = 0; c < (unsigned int)nr_cpu_ids; c++) {
		if (cpu_online(c) && cpu_active(c) && cpumask_test_cpu(c, &p->cpus_allowed)) {
			dest = c;
			break;
		}
	}
	if (dest < (unsigned int)nr_cpu_ids)
		return dest;
	dest = cpumask_first_and(&p->cpus_allowed, cpu_active_mask);
	if (dest < (unsigned int)nr_cpu_ids)
		return dest;
	// The last resort widens the task's own mask for good. The message is limited to tasks with a
	// user address space, and cpu serves only to name the CPU in it.
	cpumask_copy(&p->cpus_allowed, cpu_possible_mask);
	dest = cpumask_first(cpu_active_mask);
	if (p->mm && printk_ratelimit())
		printk("<6>process %d (%s) no longer affine to cpu%d\n", p->pid, p->comm, cpu);
	return dest;
}

int select_task_rq(rq *rq, task_struct *p, int sd_flags, int wake_flags)
{
	int cpu = p->sched_class->select_task_rq(rq, p, sd_flags, wake_flags);
	// The class only proposes a CPU. One that is out of range, outside the task's mask or offline
	// is replaced, so callers get a CPU from the fallback search instead.
	if (cpu < 0 || cpu >= nr_cpu_ids || !cpumask_test_cpu(cpu, &p->cpus_allowed) || !cpu_online(cpu))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

void set_task_cpu(task_struct *p, unsigned int new_cpu)
{
	// Moving is expected for a task that is running, waking or being preempted; any other state
	// means that a sleeper is being moved outside the wake-up path.
	WARN_ON_ONCE(p->state != TASK_RUNNING && p->state != TASK_WAKING &&
		     !(task_thread_info(p)->preempt_count & PREEMPT_ACTIVE));
	trace_sched_migrate_task(p, (int)new_cpu);
	if ((unsigned int)task_cpu(p) != new_cpu) {
		p->se.nr_migrations++;
		perf_sw_event(PERF_COUNT_SW_CPU_MIGRATIONS, 1, 1, nullptr, 0);
	}
	__set_task_cpu(p, new_cpu);
}

// Called after a policy or priority change. A change of class tells the old class, if it has a
// hook, before the new one; within the same class only the priority change is reported.
// switched_to and prio_changed are called untested, so a class reaching this must supply them.
void check_class_changed(rq *rq, task_struct *p, const sched_class *prev_class, int oldprio, int running)
{
	if (prev_class != p->sched_class) {
		if (prev_class && prev_class->switched_from)
			prev_class->switched_from(rq, p, running);
		p->sched_class->switched_to(rq, p, running);
	} else {
		p->sched_class->prio_changed(rq, p, oldprio, running);
	}
}

int task_curr(const task_struct *p) { return cpu_rq(task_cpu(p))->curr == p; }
int idle_cpu(int cpu) { return cpu_rq(cpu)->curr == cpu_rq(cpu)->idle; }
task_struct *idle_task(int cpu) { return cpu_rq(cpu)->idle; }
int task_prio(const task_struct *p) { return p->prio - MAX_RT_PRIO; }
int task_nice(const task_struct *p) { return p->static_prio - DEFAULT_PRIO; }
unsigned long nr_iowait_cpu(void) { return __atomic_load_n(&this_rq()->nr_iowait.counter, __ATOMIC_RELAXED); }
unsigned long this_cpu_load(void) { return this_rq()->cpu_load[0]; }

unsigned long nr_running(void)
{
	unsigned long sum = 0;
	for (int i = 0; i < nr_cpu_ids; i++)
		if (cpu_online(i))
			sum += cpu_rq(i)->nr_running;
	return sum;
}

// Sums over the possible CPUs, not just the online ones, because a CPU that went offline keeps its
// part of the count.
unsigned long nr_uninterruptible(void)
{
	unsigned long sum = 0;
	for (int i = 0; i < nr_cpu_ids; i++)
		if (cpu_possible(i))
			sum += cpu_rq(i)->nr_uninterruptible;
	// The per-CPU counts may run negative; only the sum means anything.
	if ((long)sum < 0)
		sum = 0;
	return sum;
}

unsigned long long nr_context_switches(void)
{
	unsigned long long sum = 0;
	for (int i = 0; i < nr_cpu_ids; i++)
		if (cpu_possible(i))
			sum += cpu_rq(i)->nr_switches;
	return sum;
}

unsigned long nr_iowait(void)
{
	unsigned long sum = 0;
	for (int i = 0; i < nr_cpu_ids; i++)
		if (cpu_possible(i))
			sum += __atomic_load_n(&cpu_rq(i)->nr_iowait.counter, __ATOMIC_RELAXED);
	return sum;
}

// The run queues' sleeping and stopped counters over the online CPUs (a negative sum reads 0).
static unsigned long sum_online(unsigned long rq::*field)
{
	unsigned long sum = 0;
	for (int i = 0; i < nr_cpu_ids; i++)
		if (cpu_online(i))
			sum += cpu_rq(i)->*field;
	return (long)sum < 0 ? 0 : sum;
}

unsigned long nr_sleeping(void) { return sum_online(&rq::nr_sleeping); }
unsigned long nr_stopped(void) { return sum_online(&rq::nr_stopped); }

void preempt_notifier_register(preempt_notifier *notifier)
{
	hlist_add_head(&notifier->link, &current->preempt_notifiers);
}

void preempt_notifier_unregister(preempt_notifier *notifier) { hlist_del_init(&notifier->link); }

}  // extern "C"

namespace {

void fire_sched_in_preempt_notifiers(task_struct *curr)
{
	// n->next is read after the callback returns, so a callback must not unlink its own notifier:
	// hlist_del_init clears the link and the rest of the list would be skipped.
	for (hlist_node *n = curr->preempt_notifiers.first; n; n = n->next) {
		preempt_notifier *pn = container_of(n, preempt_notifier, link);
		pn->ops->sched_in(pn, raw_smp_processor_id());
	}
}

void fire_sched_out_preempt_notifiers(task_struct *curr, task_struct *next)
{
	for (hlist_node *n = curr->preempt_notifiers.first; n; n = n->next) {
		preempt_notifier *pn = container_of(n, preempt_notifier, link);
		pn->ops->sched_out(pn, next);
	}
}

// Folds this CPU's active count into the global one when it changed.
void calc_load_account_active(rq *this_rq)
{
	// The count is runnable plus uninterruptible tasks. If this CPU last reported 3 and now has 5,
	// the global counter gains 2; an unchanged count touches no shared memory.
	long nr_active = (long)this_rq->nr_running + (long)this_rq->nr_uninterruptible;
	if (nr_active != this_rq->calc_load_active) {
		long delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
		__atomic_add_fetch(&calc_load_tasks.counter, (int)delta, __ATOMIC_SEQ_CST);
	}
}

void update_cpu_load(rq *this_rq)
{
	unsigned long this_load = this_rq->load.weight;
	this_rq->nr_load_updates++;
	// Each index averages over twice the ticks of the one before. From 0 with a load of 1024,
	// index 0 becomes 1024 at once, index 1 becomes 512 and index 2 becomes 256.
	for (int i = 0, scale = 1; i < CPU_LOAD_IDX_MAX; i++, scale += scale) {
		unsigned long old_load = this_rq->cpu_load[i];
		unsigned long new_load = this_load;
		// Round up while rising, so an unchanged load is reached exactly.
		if (new_load > old_load)
			new_load += scale - 1;
		this_rq->cpu_load[i] = (old_load * (scale - 1) + new_load) >> i;
	}
	// The deadline advances by a fixed step from the old deadline rather than from now, so late
	// ticks do not make the interval drift.
	if (time_after_eq(jiffies, this_rq->calc_load_update)) {
		this_rq->calc_load_update += RQ_CALC_LOAD_FREQ;
		calc_load_account_active(this_rq);
	}
}

void __schedule_bug(task_struct *prev)
{
	printk("<3>BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid, preempt_count());
	print_modules();
	pt_regs *regs = get_irq_regs();
	if (in_irq() && regs)
		show_regs(regs);
	else
		dump_stack();
}

void schedule_debug(task_struct *prev)
{
	// A dying task is exempt, because its last switch may come with the preemption count raised.
	if ((preempt_count() & ~PREEMPT_ACTIVE) != 0 && !(prev->state & TASK_DEAD))
		__schedule_bug(prev);
	if (unlikely(lock_balance))
		lock_balance->schedule(prev);
}

// Must run before the run queue is locked: hrtimer_cancel waits for a running callback, and hrtick
// itself takes rq->lock.
void hrtick_clear(rq *rq)
{
	if (sched_feat(HRTICK) && hrtimer_active(&rq->hrtick_timer))
		hrtimer_cancel(&rq->hrtick_timer);
}

// The high-resolution tick's expiry: the fair class looks again at the slice of the running task.
hrtimer_restart hrtick(hrtimer *timer)
{
	rq *rq = container_of(timer, struct rq, hrtick_timer);
	WARN_ON_ONCE(rq->cpu != smp_processor_id());
	spin_lock(&rq->lock);
	update_rq_clock(rq);
	rq->curr->sched_class->task_tick(rq, rq->curr, 1);
	spin_unlock(&rq->lock);
	return HRTIMER_NORESTART;
}

// On the run queue's own CPU, through the cross-CPU call hrtick_start sent.
void __hrtick_start(void *arg)
{
	rq *rq = static_cast<struct rq *>(arg);
	spin_lock(&rq->lock);
	hrtimer_start_expires(&rq->hrtick_timer, HRTIMER_MODE_ABS);
	// Cleared under the queue lock, after which hrtick_start may send the next cross-CPU call.
	rq->hrtick_csd_pending = 0;
	spin_unlock(&rq->lock);
}

// The call data is embedded in the run queue and reused, so hrtick_csd_pending has to keep it from
// being sent twice.
void init_rq_hrtick(rq *rq)
{
	rq->hrtick_csd_pending = 0;
	rq->hrtick_csd.flags = 0;
	rq->hrtick_csd.func = __hrtick_start;
	rq->hrtick_csd.info = rq;
	hrtimer_init(&rq->hrtick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rq->hrtick_timer.function = hrtick;
}

// Feeds the run just ended into the averages before the class takes the task back. A preempted
// task also updates avg_overlap, capped at twice the migration cost so that one long run does not
// swamp it; a task going to sleep adds a zero sample to avg_running.
void put_prev_task(rq *rq, task_struct *prev)
{
	u64 runtime = prev->se.sum_exec_runtime - prev->se.prev_sum_exec_runtime;
	update_avg(&prev->se.avg_running, runtime);
	if (prev->state == TASK_RUNNING) {
		u64 cap = 2 * (u64)sysctl_sched_migration_cost;
		update_avg(&prev->se.avg_overlap, runtime < cap ? runtime : cap);
	} else {
		update_avg(&prev->se.avg_running, 0);
	}
	prev->sched_class->put_prev_task(rq, prev);
}

task_struct *pick_next_task(rq *rq)
{
	// Equal counts mean that everything runnable is in the fair class, so the walk through the
	// classes can be skipped. If the fair class still returns null, the full walk follows.
	if (rq->nr_running == rq->cfs.nr_running) {
		task_struct *p = fair_sched_class.pick_next_task(rq);
		if (p)
			return p;
	}
	// The loop has no end test, so the last class in the chain must always supply a task; that is
	// the idle class's part.
	for (const sched_class *c = &rt_sched_class;; c = c->next) {
		task_struct *p = c->pick_next_task(rq);
		if (p)
			return p;
	}
}

void sched_info_switch(rq *rq, task_struct *prev, task_struct *next)
{
	if (!delayacct_on)
		return;
	// A task that is still runnable was preempted, so its wait for a CPU starts now. A task going
	// to sleep is not waiting and gets no stamp.
	if (prev != rq->idle && prev->state == TASK_RUNNING && !prev->sched_info.last_queued)
		prev->sched_info.last_queued = rq->clock;
	if (next != rq->idle) {
		// For example, queued at 500 and switched in at 800 adds 300 to run_delay.
		if (next->sched_info.last_queued)
			next->sched_info.run_delay += rq->clock - next->sched_info.last_queued;
		next->sched_info.last_queued = 0;
		next->sched_info.last_arrival = rq->clock;
		next->sched_info.pcount++;
	}
}

void pre_schedule(rq *rq, task_struct *prev)
{
	if (prev->sched_class->pre_schedule)
		prev->sched_class->pre_schedule(rq, prev);
}

void post_schedule(rq *rq)
{
	if (!rq->post_schedule)
		return;
	unsigned long flags;
	spin_lock_irqsave(&rq->lock, flags);
	if (rq->curr->sched_class->post_schedule)
		rq->curr->sched_class->post_schedule(rq);
	spin_unlock_irqrestore(&rq->lock, flags);
	rq->post_schedule = 0;
}

// Runs on the next task's stack once the switch is done.
void finish_task_switch(rq *rq, task_struct *prev)
{
	mm_struct *mm = rq->prev_mm;
	rq->prev_mm = nullptr;
	// Read while the queue is still locked. After the unlock prev may be woken, run and exit on
	// another CPU, and its reference would then be dropped twice.
	long prev_state = prev->state;
	// With the queue unlocked: a clock event's timer may wake the softirq thread.
	spin_unlock(&rq->lock);
	perf_event_task_sched_in(current, smp_processor_id());
	local_irq_enable();
	fire_sched_in_preempt_notifiers(current);
	// Drops the address space reference that a kernel thread had borrowed. context_switch could
	// not drop it, as the CPU was still using that address space.
	if (mm)
		mmdrop(mm);
	if (prev_state == TASK_DEAD) {
		// Its probed functions never return.
		kprobe_flush_task(prev);
		put_task_struct(prev);
	}
}

void context_switch(rq *rq, task_struct *prev, task_struct *next)
{
	fire_sched_out_preempt_notifiers(prev, next);
	switch_to_prepare(prev);
	mm_struct *mm = next->mm;
	mm_struct *oldmm = prev->active_mm;
	// A task without its own address space keeps running on the previous one and takes a reference
	// to it, so that it survives the exit of its owner.
	if (!mm) {
		next->active_mm = oldmm;
		if (oldmm)
			__atomic_add_fetch(&oldmm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
		enter_lazy_tlb(oldmm, next);
	} else {
		switch_mm(oldmm, mm, next);
	}
	// When prev was itself a borrower, its reference passes to rq->prev_mm for finish_task_switch.
	// Between two kernel threads one reference is taken and one dropped, so the count balances.
	if (!prev->mm) {
		prev->active_mm = nullptr;
		rq->prev_mm = oldmm;
	}
	// The third argument receives the task that ran just before on this CPU. Without it, prev on
	// the resumed stack would still be the value saved when this task was switched out, perhaps
	// long ago.
	switch_to(prev, next, prev);
	__asm__ __volatile__("" : : : "memory");
	// Now on next's stack: this CPU's run queue may differ from the one we left.
	finish_task_switch(this_rq(), prev);
}

}  // namespace

extern "C" {

__sched void schedule(void)
{
	int cpu;
	struct rq *rq;
	task_struct *prev, *next;
	unsigned long *switch_count;

need_resched:
	cpu = smp_processor_id();
	rq = cpu_rq(cpu);
	// Passing through here is a quiescent state: this CPU holds no RCU-sched read section across a
	// switch.
	rcu_sched_qs(cpu);
	prev = rq->curr;
	// Counts as involuntary until the task turns out to have asked for sleep below.
	switch_count = &prev->nivcsw;
	release_kernel_lock(prev);
need_resched_nonpreemptible:
	schedule_debug(prev);
	profile_hit(SCHED_PROFILING, __builtin_return_address(0));
	hrtick_clear(rq);

	spin_lock_irq(&rq->lock);
	update_rq_clock(rq);
	// Cleared under the lock and before the pick, so a request made after the pick sets it again
	// and is caught by the test at the end.
	clear_tsk_need_resched(prev);

	// With PREEMPT_ACTIVE set the task was interrupted after setting its sleep state but perhaps
	// before checking its wake condition. It must stay queued, or a wake-up that had already
	// passed would leave it asleep forever.
	if (prev->state && !(preempt_count() & PREEMPT_ACTIVE)) {
		// The idle task is on no queue: when the boot task waits before other threads exist,
		// it keeps the CPU and its caller waits by polling.
		if (signal_pending_state(prev->state, prev))
			prev->state = TASK_RUNNING;
		else if (prev != rq->idle)
			deactivate_task(rq, prev, 1);
		switch_count = &prev->nvcsw;
	}

	pre_schedule(rq, prev);
	// Last chance to pull work from other CPUs before the idle task is picked.
	if (!rq->nr_running)
		idle_balance(cpu, rq);

	put_prev_task(rq, prev);
	next = pick_next_task(rq);
	ve_sched_switch(prev, next, rq->idle, cpu);

	if (prev != next) {
		sched_info_switch(rq, prev, next);
		rq->nr_switches++;
		rq->curr = next;
		++*switch_count;
		trace_sched_switch(rq, prev, next);
		perf_event_task_sched_out(prev, next, cpu);
		context_switch(rq, prev, next);  // unlocks the run queue
		// This line runs when the task is switched back in, perhaps on another CPU, so the old cpu
		// and rq values cannot be used.
		cpu = smp_processor_id();
		rq = cpu_rq(cpu);
	} else {
		spin_unlock_irq(&rq->lock);
	}

	post_schedule(rq);

	// On failure the big kernel lock could not be regained without waiting, so the task schedules
	// again, past the entry steps that would release the lock.
	if (reacquire_kernel_lock(current) < 0) {
		prev = rq->curr;
		switch_count = &prev->nivcsw;
		goto need_resched_nonpreemptible;
	}
	if (need_resched())
		goto need_resched;
}
EXPORT_SYMBOL(schedule);

// First code of a new task. It was never switched out, so it has no context_switch frame to return
// to and must itself finish the switch that started it: unlock the queue, enable interrupts and
// drop references.
void schedule_tail(task_struct *prev)
{
	struct rq *rq = this_rq();
	finish_task_switch(rq, prev);
	post_schedule(rq);
	if (current->set_child_tid) {
		// Its number in its own namespace, the deepest level of its pid. A bad address is
		// the child's own problem: the write is simply lost.
		struct pid *pid = current->pids[PIDTYPE_PID].pid;
		pid_t tid = pid ? pid->numbers[pid->level].nr : 0;
		(void)copy_to_user(current->set_child_tid, &tid, sizeof(tid));
	}
}

// Wakes p if its state is in the given mask, and returns 1 if it was put back to run. A task that
// set its sleep state but has not left the queue is only made running again, with result 0.
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	int success = 0;
	unsigned long flags;

	if (!sched_feat(SYNC_WAKEUPS))
		wake_flags &= ~WF_SYNC;

	struct rq *rq = task_rq_lock(p, &flags);
	update_rq_clock(rq);
	if (!(p->state & state))
		goto out;
	if (p->se.on_rq)
		goto out_running;
	if (p == rq->idle) {
		// Never queued, so never to be put back: it only stops sleeping.
		p->state = TASK_RUNNING;
		success = 1;
		goto out;
	}

	// p can be off its queue and still be the running task, because schedule may drop the lock
	// between taking it off and switching. It is then activated in place, without choosing a CPU.
	if (!task_running(rq, p)) {
		int cpu = task_cpu(p);
		int orig_cpu = cpu;
		// Settled here because TASK_WAKING hides the old state from activate_task, which would
		// otherwise leave the sleeper counted. For an offline CPU the decrement goes to this CPU's
		// queue; only the sum over the queues matters.
		if (task_contributes_to_load(p)) {
			if (cpu_online(orig_cpu))
				rq->nr_uninterruptible--;
			else
				this_rq()->nr_uninterruptible--;
			ve_nr_unint_add(p->ve_task_info.owner_env, orig_cpu, -1);
		}
		p->state = TASK_WAKING;
		if (p->sched_class->task_waking)
			p->sched_class->task_waking(rq, p);
		cpu = select_task_rq(rq, p, SD_BALANCE_WAKE, wake_flags);
		if (cpu != orig_cpu)
			set_task_cpu(p, cpu);
		// The task is on no queue and waking: nobody else moves it while we switch locks.
		spin_unlock(&rq->lock);
		rq = cpu_rq(cpu);
		spin_lock(&rq->lock);
		update_rq_clock(rq);
		WARN_ON(task_cpu(p) != cpu);
		WARN_ON(p->state != TASK_WAKING);
	}

	activate_task(rq, p, 1);
	success = 1;
	// In interrupt context current has nothing to do with the wake-up, so its averages stay
	// untouched. Otherwise the sample is its run time since its previous wake-up of another task,
	// or since it was itself woken.
	if (!in_interrupt()) {
		sched_entity *se = &current->se;
		u64 sample = se->sum_exec_runtime;
		if (se->last_wakeup)
			sample -= se->last_wakeup;
		else
			sample -= se->start_runtime;
		update_avg(&se->avg_wakeup, sample);
		se->last_wakeup = se->sum_exec_runtime;
	}

out_running:
	trace_sched_wakeup(rq, p, success);
	check_preempt_curr(rq, p, wake_flags);
	p->state = TASK_RUNNING;
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	// The queue was idle and has work again: the idle time goes into avg_idle. A period longer
	// than twice the migration cost sets that limit directly, without averaging.
	if (rq->idle_stamp) {
		u64 delta = rq->clock - rq->idle_stamp;
		u64 max = 2 * (u64)sysctl_sched_migration_cost;
		if (delta > max)
			rq->avg_idle = max;
		else
			update_avg(&rq->avg_idle, delta);
		rq->idle_stamp = 0;
	}
out:
	task_rq_unlock(rq, &flags);
	return success;
}

int wake_up_process(task_struct *p)
{
	return try_to_wake_up(p, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE | __TASK_STOPPED | __TASK_TRACED, 0);
}
EXPORT_SYMBOL(wake_up_process);

int wake_up_state(task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }

}  // extern "C"

namespace {

// The scheduler's part of a task's record reset to that of a task that never ran.
void __sched_fork(task_struct *p)
{
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.last_wakeup = 0;
	p->se.avg_overlap = 0;
	p->se.start_runtime = 0;
	p->se.avg_wakeup = sysctl_sched_wakeup_granularity;
	p->se.avg_running = 0;
	INIT_LIST_HEAD(&p->rt.run_list);
	p->se.on_rq = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->preempt_notifiers.first = nullptr;
	p->state = TASK_RUNNING;
}

}  // namespace

extern "C" {

void sched_fork(task_struct *p, int)
{
	int cpu = smp_processor_id();
	__sched_fork(p);

	// Remembers that a real-time policy was dropped, since p->policy no longer shows it; both the
	// priority and the weight below depend on it.
	bool policy_reset = false;
	if (p->sched_reset_on_fork) {
		if (p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
			p->policy = SCHED_NORMAL;
			p->normal_prio = p->static_prio;
			policy_reset = true;
		}
		if (p->static_prio < DEFAULT_PRIO) {
			p->static_prio = DEFAULT_PRIO;
			p->normal_prio = p->static_prio;
			if (p->policy == SCHED_IDLE) {
				p->se.load.weight = WEIGHT_IDLEPRIO;
				p->se.load.inv_weight = WMULT_IDLEPRIO;
			} else {
				p->se.load.weight = prio_to_weight[DEFAULT_PRIO - MAX_RT_PRIO];
				p->se.load.inv_weight = prio_to_wmult[DEFAULT_PRIO - MAX_RT_PRIO];
			}
		}
		p->sched_reset_on_fork = 0;
	}
	// A priority boost of the parent is not inherited.
	p->prio = policy_reset ? p->normal_prio : current->normal_prio;
	// A real-time weight does not outlive the real-time policy.
	if (policy_reset)
		set_load_weight(p);
	// A child with a real-time priority keeps the class copied from its parent.
	if (!rt_prio(p->prio))
		p->sched_class = &fair_sched_class;
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);

	set_task_cpu(p, cpu);
	if (delayacct_on) {
		p->sched_info.pcount = 0;
		p->sched_info.run_delay = 0;
		p->sched_info.last_arrival = 0;
		p->sched_info.last_queued = 0;
	}
	plist_node_init(&p->pushable_tasks, MAX_PRIO);
}

// Two rounds of locking: the first chooses a CPU under the lock of the old queue, the second locks
// whichever queue the task now belongs to. TASK_WAKING covers the move, and TASK_RUNNING is
// restored before activate_task, so no uninterruptible sleep is accounted.
void wake_up_new_task(task_struct *p, unsigned long)
{
	unsigned long flags;
	struct rq *rq = task_rq_lock(p, &flags);
	p->state = TASK_WAKING;
	int cpu = select_task_rq(rq, p, SD_BALANCE_FORK, 0);
	set_task_cpu(p, cpu);
	p->state = TASK_RUNNING;
	task_rq_unlock(rq, &flags);

	rq = task_rq_lock(p, &flags);
	update_rq_clock(rq);
	activate_task(rq, p, 0);
	trace_sched_wakeup_new(rq, p, 1);
	check_preempt_curr(rq, p, WF_FORK);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	task_rq_unlock(rq, &flags);
}

void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	task_struct *curr = rq->curr;

	// The clock source is refreshed first, so that update_rq_clock and the class's accounting
	// below work with current time.
	sched_clock_tick();
	spin_lock(&rq->lock);
	update_rq_clock(rq);
	update_cpu_load(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	spin_unlock(&rq->lock);
	// Done after the unlock, as are the idle note and the balancing trigger, so none of them runs
	// with the queue lock held.
	perf_event_task_tick(curr, cpu);

	rq->idle_at_tick = idle_cpu(cpu);
	trigger_load_balance(rq, cpu);
}

// Answers 0 as soon as p leaves match_state, else p's voluntary switch count with the top bit set
// once p is off every CPU.
unsigned long wait_task_inactive(task_struct *p, long match_state)
{
	for (;;) {
		struct rq *rq = task_rq(p);
		// Spins without the lock, so as not to hold up the queue p runs on. The answer is only a
		// guess; the locked check below decides.
		while (task_running(rq, p)) {
			if (match_state && unlikely(p->state != match_state))
				return 0;
			sched_cpu_relax();
		}

		unsigned long flags;
		rq = task_rq_lock(p, &flags);
		trace_sched_wait_task(rq, p);
		int running = task_running(rq, p);
		int on_rq = p->se.on_rq;
		unsigned long ncsw = 0;
		// The top bit makes the result nonzero even for a task that has never switched
		// voluntarily. A caller can compare two results: equal values mean that p did not run and
		// block again in between.
		if (!match_state || p->state == match_state)
			ncsw = p->nvcsw | LONG_MIN;
		task_rq_unlock(rq, &flags);

		if (!ncsw)
			return 0;
		if (running) {
			sched_cpu_relax();
			continue;
		}
		// Preempted but still queued: p must get a CPU before it can block, so we sleep a tick
		// rather than spin.
		if (on_rq) {
			schedule_timeout_uninterruptible(1);
			continue;
		}
		return ncsw;
	}
}

// Spins while the owner runs and holds the lock: 1 when the owner changed.
int mutex_spin_on_owner(mutex *lock, thread_info *owner)
{
	if (!sched_feat(OWNER_SPIN))
		return 0;
	unsigned int cpu = owner->cpu;
	if (cpu >= (unsigned int)nr_cpumask_bits || !cpu_online(cpu))
		return 0;
	struct rq *rq = cpu_rq(cpu);
	// Ends with 1 when the lock has another owner or none, so it is worth trying again. Returns 0
	// when the owner has left its CPU or we should reschedule, as spinning would then only waste
	// time.
	for (;;) {
		if (READ_ONCE(lock->owner) != owner)
			break;
		if (task_thread_info(rq->curr) != owner || need_resched())
			return 0;
		sched_cpu_relax();
	}
	return 1;
}

// Preemption points: only with the need-resched flag and outside a preemption.
int _cond_resched(void)
{
	if (need_resched() && !(preempt_count() & PREEMPT_ACTIVE)) {
		thread_info *ti = current_thread_info();
		// Marks the switch as a preemption, so schedule leaves the task queued even if its state
		// is no longer TASK_RUNNING. The same bit keeps a nested call from scheduling again.
		ti->preempt_count += PREEMPT_ACTIVE;
		schedule();
		ti->preempt_count -= PREEMPT_ACTIVE;
		return 1;
	}
	return 0;
}

int __cond_resched_lock(spinlock_t *lock)
{
	if (need_resched() && !(preempt_count() & PREEMPT_ACTIVE)) {
		thread_info *ti = current_thread_info();
		// The lock is dropped across the switch, so after a result of 1 the caller must look again
		// at whatever it protects.
		spin_unlock(lock);
		ti->preempt_count += PREEMPT_ACTIVE;
		schedule();
		ti->preempt_count -= PREEMPT_ACTIVE;
		spin_lock(lock);
		return 1;
	}
	return 0;
}

int __cond_resched_softirq(void)
{
	BUG_ON(!in_softirq());
	if (need_resched() && !(preempt_count() & PREEMPT_ACTIVE)) {
		thread_info *ti = current_thread_info();
		// Enabling bottom halves may run pending softirqs here, before the task gives up the CPU.
		local_bh_enable();
		ti->preempt_count += PREEMPT_ACTIVE;
		schedule();
		ti->preempt_count -= PREEMPT_ACTIVE;
		local_bh_disable();
		return 1;
	}
	return 0;
}

// Ends the current task's run: the class decides where it goes in its queue.
__sched void yield(void)
{
	set_current_state(TASK_RUNNING);
	struct rq *rq = this_rq();
	spin_lock_irq(&rq->lock);
	// The task stays on its queue and runnable; if the class still prefers it, schedule picks it
	// again at once.
	current->sched_class->yield_task(rq);
	spin_unlock(&rq->lock);
	local_irq_enable();
	schedule();
}

// I/O sleeps: counted in this CPU's I/O-wait tasks while they sleep.
__sched void io_schedule(void)
{
	// Kept across the sleep: the task may wake on another CPU, and the decrement must hit the
	// counter that was raised.
	struct rq *rq = this_rq();
	task_struct *me = current;
	__atomic_add_fetch(&rq->nr_iowait.counter, 1, __ATOMIC_SEQ_CST);
	ve_nr_iowait_add(me->ve_task_info.owner_env, rq->cpu, 1);
	me->in_iowait = 1;
	delayacct_blkio_start();
	schedule();
	delayacct_blkio_end();
	me->in_iowait = 0;
	ve_nr_iowait_add(me->ve_task_info.owner_env, smp_processor_id(), -1);
	__atomic_sub_fetch(&rq->nr_iowait.counter, 1, __ATOMIC_SEQ_CST);
}

__sched long io_schedule_timeout(long timeout)
{
	struct rq *rq = this_rq();
	task_struct *me = current;
	__atomic_add_fetch(&rq->nr_iowait.counter, 1, __ATOMIC_SEQ_CST);
	ve_nr_iowait_add(me->ve_task_info.owner_env, rq->cpu, 1);
	me->in_iowait = 1;
	delayacct_blkio_start();
	long ret = schedule_timeout(timeout);
	delayacct_blkio_end();
	me->in_iowait = 0;
	ve_nr_iowait_add(me->ve_task_info.owner_env, smp_processor_id(), -1);
	__atomic_sub_fetch(&rq->nr_iowait.counter, 1, __ATOMIC_SEQ_CST);
	return ret;
}

// Root domains: every run queue sits in the default one while there are no domains.
void init_defrootdomain(void)
{
	cpupri_init(&def_root_domain.cpupri, true);
	def_root_domain.refcount.counter = 1;
}

void set_rq_online(rq *rq)
{
	if (rq->online)
		return;
	// The mask is set before the class callbacks run, and set_rq_offline clears it after them, so
	// the callbacks in both directions see this CPU as online in its root domain.
	cpumask_set_cpu(rq->cpu, &rq->rd->online);
	rq->online = 1;
	for (const sched_class *c = &rt_sched_class; c; c = c->next)
		if (c->rq_online)
			c->rq_online(rq);
}

void set_rq_offline(rq *rq)
{
	if (!rq->online)
		return;
	for (const sched_class *c = &rt_sched_class; c; c = c->next)
		if (c->rq_offline)
			c->rq_offline(rq);
	cpumask_clear_cpu(rq->cpu, &rq->rd->online);
	rq->online = 0;
}

// A root domain lives while run queues are attached to it; the default one's count starts at
// one, so it is never freed.
void rq_attach_root(rq *rq, root_domain *rd)
{
	root_domain *free_rd = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&rq->lock, flags);
	if (rq->rd) {
		root_domain *old_rd = rq->rd;
		if (cpumask_test_cpu(rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		// Leaving the old domain comes before joining the new one, all under the queue lock. The
		// offline step must run while rq->rd still points to the old domain, whose online mask it
		// clears.
		cpumask_clear_cpu(rq->cpu, &old_rd->span);
		if (__atomic_sub_fetch(&old_rd->refcount.counter, 1, __ATOMIC_SEQ_CST) == 0)
			free_rd = old_rd;
	}
	__atomic_add_fetch(&rd->refcount.counter, 1, __ATOMIC_SEQ_CST);
	rq->rd = rd;
	cpumask_set_cpu(rq->cpu, &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	spin_unlock_irqrestore(&rq->lock, flags);
	// Freed after the unlock, so the queue lock is not held during the release.
	if (free_rd)
		free_rootdomain(free_rd);
}

void init_idle(task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	spin_lock_irqsave(&rq->lock, flags);
	__sched_fork(idle);
	idle->state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	// An idle task is pinned to its CPU and set as both curr and idle, so the queue has a valid
	// running task from the start.
	cpumask_copy(&idle->cpus_allowed, cpumask_of(cpu));
	__set_task_cpu(idle, cpu);
	rq->curr = rq->idle = idle;
	spin_unlock_irqrestore(&rq->lock, flags);
	task_thread_info(idle)->preempt_count = 0;
	idle->sched_class = &idle_sched_class;
}

void init_idle_bootup_task(task_struct *idle) { idle->sched_class = &idle_sched_class; }

// Only with the feature on, on an active CPU whose timer base runs in high resolution.
bool hrtick_enabled(rq *rq)
{
	if (!sched_feat(HRTICK) || !cpu_active(rq->cpu))
		return false;
	hrtimer_clock_base *base = rq->hrtick_timer.base;
	// A run queue whose timer is not set up has no base yet and counts as disabled.
	return base && base->cpu_base && base->cpu_base->hres_active;
}

// Arms the run queue's high-resolution tick delay nanoseconds from now; run queue locked.
void hrtick_start(rq *rq, u64 delay)
{
	hrtimer *timer = &rq->hrtick_timer;
	hrtimer_set_expires(timer, ktime_add(timer->base->get_time(), (ktime_t)delay));
	// A timer is armed on the CPU that runs the code, so a remote queue gets a cross-CPU call to
	// __hrtick_start. If one is pending, the new expiry stored above is what it will arm.
	if (rq == this_rq()) {
		hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
	} else if (!rq->hrtick_csd_pending) {
		__smp_call_function_single(rq->cpu, &rq->hrtick_csd, 0);
		// Setting this after sending is no race: the callback needs the queue lock, which the
		// caller holds, before it can clear the flag.
		rq->hrtick_csd_pending = 1;
	}
}

// A CPU that goes away, or never came, keeps no armed tick.
int hotplug_hrtick(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	switch (action) {
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED_FROZEN:
	case CPU_DOWN_PREPARE:
	case CPU_DOWN_PREPARE_FROZEN:
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
		hrtimer_cancel(&cpu_rq(cpu)->hrtick_timer);
		return NOTIFY_OK;
	}
	return NOTIFY_DONE;
}

void sched_init(void)
{
	init_defrootdomain();
	// The settings are in microseconds and the bandwidth in nanoseconds: 950000 becomes 950000000.
	// A negative run time means no limit and becomes the largest value.
	init_rt_bandwidth(&def_rt_bandwidth, (u64)sysctl_sched_rt_period * 1000,
			  sysctl_sched_rt_runtime < 0 ? ~0ULL : (u64)sysctl_sched_rt_runtime * 1000);

	init_task_group.se = init_task_group_se;
	init_task_group.cfs_rq = init_task_group_cfs_rq;
	init_task_group.shares = NICE_0_LOAD;
	INIT_LIST_HEAD(&init_task_group.children);
	INIT_LIST_HEAD(&task_groups);
	list_add(&init_task_group.list, &task_groups);

	for (int i = 0; i < NR_CPUS; i++) {
		if (!cpu_possible(i))
			continue;
		struct rq *rq = cpu_rq(i);
		spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + RQ_CALC_LOAD_FREQ;
		init_cfs_rq(&rq->cfs, rq);
		init_rt_rq(&rq->rt, rq);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		list_add(&rq->cfs.leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
		// The root group has no queues of its own: it points at the ones embedded in the run
		// queues, and a null entity marks the top of the hierarchy.
		init_task_group.cfs_rq[i] = &rq->cfs;
		init_task_group.se[i] = nullptr;
		rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
		for (unsigned long &load : rq->cpu_load)
			load = 0;
		rq->sd = nullptr;
		rq->rd = nullptr;
		rq->post_schedule = 0;
		rq->active_balance = 0;
		rq->push_cpu = 0;
		rq->cpu = i;
		rq->online = 0;
		rq->next_balance = jiffies;
		rq->migration_thread = nullptr;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * (u64)sysctl_sched_migration_cost;
		INIT_LIST_HEAD(&rq->migration_queue);
		// Needs the lock, cpu, a null rd and the cleared online flag set up above; a CPU that is
		// already active goes online within this call.
		rq_attach_root(rq, &def_root_domain);
		init_rq_hrtick(rq);
		rq->nr_iowait.counter = 0;
	}

	set_load_weight(&init_task);
	sched_init_balance();
	plist_head_init(&init_task.pi_waiters);

	// The boot task borrows the kernel's address space.
	__atomic_add_fetch(&init_mm.mm_count.counter, 1, __ATOMIC_SEQ_CST);
	current->active_mm = &init_mm;
	enter_lazy_tlb(&init_mm, current);
	init_idle(current, smp_processor_id());
	calc_load_update = jiffies + RQ_CALC_LOAD_FREQ;
	// It is a normal task until rest_init makes it the idle task for good.
	current->sched_class = &fair_sched_class;
	fairsched_init_early();
	perf_event_init();
	// Set last, once queues, groups and the boot task are in place.
	scheduler_running = 1;
}

}  // extern "C"
