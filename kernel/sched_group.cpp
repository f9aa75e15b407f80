// Task groups (the second level of fair scheduling that containers share the CPUs through),
// their shares, the per-container run counts and idle times, and the load averages.
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

#include <asm/paravirt.h>
#include <quorv/kernel_stat.h>

#include "sched_internal.h"
#include "sched_group.h"

// Builds the tree of task groups, spreads each group's shares over the CPUs and keeps the
// per-container accounting and load averages. A group owns one queue and one entity per CPU, and
// the entity is queued in the parent's queue. update_shares walks the tree and reweighs those
// entities by where the group's load sits. The walkers take no group lock, so groups are linked
// fully built and freed by RCU callback. The container side is fed by run queue events, which
// readers see through sequence counters; calc_global_load samples the counts into decaying
// averages.
static_assert(sizeof(((struct task_group *)nullptr)->rcu) == sizeof(rcu_head));

extern "C" {
unsigned long avenrun[3];
}

namespace {
// task_group_lock covers changes to the group lists and the tree links. Changing shares sleeps in
// a grace period between unlinking and relinking, so a mutex, not this spinlock, keeps two such
// changes apart.
DEFINE_SPINLOCK(task_group_lock);
DEFINE_MUTEX(shares_mutex);
// Scratch space of the share computation: each CPU's saved queue weights.
DEFINE_PER_CPU(unsigned long[NR_CPUS], update_shares_data);

u64 cycles_now() { return paravirt_read_tsc(); }

// Null for a missing container or one without statistics; the callers then skip the accounting.
ve_cpu_stats *ve_stats(ve_struct *ve, int cpu) { return ve && ve->cpu_stats ? &ve->cpu_stats[cpu] : nullptr; }

// stat_lock is a sequence counter, not a lock: odd while a write is under way, even otherwise.
// ve_idle_reader retries until it sees the same even value on both sides of its reads. It does not
// keep two writers apart.
void stat_write_begin(ve_cpu_stats *st) { __atomic_add_fetch(&st->stat_lock, 1, __ATOMIC_SEQ_CST); }
void stat_write_end(ve_cpu_stats *st) { __atomic_add_fetch(&st->stat_lock, 1, __ATOMIC_SEQ_CST); }
// The same odd and even protocol for a task's wakeup_lock, around changes to its wakeup_stamp.
void seq_write_begin(unsigned *seq) { __atomic_add_fetch(seq, 1, __ATOMIC_SEQ_CST); }
void seq_write_end(unsigned *seq) { __atomic_add_fetch(seq, 1, __ATOMIC_SEQ_CST); }

// Folds one sample into a fixed-point average with 11 fraction bits.
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	load *= exp;
	// active is already scaled by FIXED_1. With one active task and an average of 0, EXP_1 gives
	// 2048 * (2048 - 1884) >> 11 = 164, which is about 0.08.
	load += active * (FIXED_1 - exp);
	return load >> FSHIFT;
}

void calc_load_all(unsigned long avg[3], unsigned long active)
{
	avg[0] = calc_load(avg[0], EXP_1, active);
	avg[1] = calc_load(avg[1], EXP_5, active);
	avg[2] = calc_load(avg[2], EXP_15, active);
}

// The bounds are inclusive: a request for 0 or 1 becomes 2, and anything above 262144 becomes
// 262144.
unsigned long clamp_shares(unsigned long shares)
{
	if (shares < MIN_SHARES)
		return MIN_SHARES;
	if (shares > MAX_SHARES)
		return MAX_SHARES;
	return shares;
}

// Also takes a half-built group: the arrays may be null, and slots not yet filled are null from
// kzalloc, which kfree ignores.
void free_sched_group(struct task_group *tg)
{
	for (int i = 0; i < nr_cpu_ids; i++) {
		if (tg->cfs_rq)
			kfree(tg->cfs_rq[i]);
		if (tg->se)
			kfree(tg->se[i]);
	}
	kfree(tg->cfs_rq);
	kfree(tg->se);
	kfree(tg);
}

void free_sched_group_rcu(rcu_head *rhp)
{
	free_sched_group(container_of(reinterpret_cast<decltype(((struct task_group *)nullptr)->rcu) *>(rhp), struct task_group, rcu));
}

// Other CPUs walk the group tree, the group list and the leaf lists without the group lock (the
// balancer, the share updates of each wake-up and fork): a group leaves with its forward links
// kept, so that a walker standing on it goes on. Pointed back at itself it would hold the
// walker there for ever, a CPU spinning with its interrupts off.
void unlink_group(struct task_group *tg)
{
	// The group stays on the task_groups list, which only sched_destroy_group takes it off. The
	// caller holds task_group_lock.
	for (int i = 0; i < nr_cpu_ids; i++)
		list_del_rcu(&tg->cfs_rq[i]->leaf_cfs_rq_list);
	list_del_rcu(&tg->siblings);
}

// The counterpart of unlink_group, for a group that has a parent; it too runs under
// task_group_lock.
void link_group(struct task_group *tg)
{
	for (int i = 0; i < nr_cpu_ids; i++)
		list_add_rcu(&tg->cfs_rq[i]->leaf_cfs_rq_list, &cpu_rq(i)->leaf_cfs_rq_list);
	list_add_rcu(&tg->siblings, &tg->parent->children);
}

// The group of the task's fair-scheduler node: its first member.
struct task_group *node_group(task_struct *p)
{
	if (!p->fsched_node)
		return &init_task_group;
	return *reinterpret_cast<struct task_group **>(p->fsched_node);
}
}  // namespace

extern "C" {
// Returns the new group or an ERR_PTR, never null, so callers have to test with IS_ERR. May sleep
// in its allocations.
struct task_group *sched_create_group(struct task_group *parent)
{
	auto *tg = (struct task_group *)kzalloc(sizeof(struct task_group), GFP_KERNEL);
	if (!tg)
		return (struct task_group *)ERR_PTR(-ENOMEM);
	tg->cfs_rq = (cfs_rq **)kzalloc(sizeof(cfs_rq *) * nr_cpu_ids, GFP_KERNEL);
	tg->se = (sched_entity **)kzalloc(sizeof(sched_entity *) * nr_cpu_ids, GFP_KERNEL);
	// Both results are tested together, as free_sched_group copes with either one missing.
	if (!tg->cfs_rq || !tg->se)
		goto err;
	tg->shares = NICE_0_LOAD;
	INIT_LIST_HEAD(&tg->children);
	INIT_LIST_HEAD(&tg->siblings);
	INIT_LIST_HEAD(&tg->list);

	for (int i = 0; i < nr_cpu_ids; i++) {
		auto *q = (cfs_rq *)kzalloc(sizeof(cfs_rq), GFP_KERNEL);
		if (!q)
			goto err;
		// Stored at once, so that a failure later in the loop frees this queue along with the
		// earlier ones.
		tg->cfs_rq[i] = q;
		auto *se = (sched_entity *)kzalloc(sizeof(sched_entity), GFP_KERNEL);
		if (!se)
			goto err;
		tg->se[i] = se;

		rq *rq = cpu_rq(i);
		init_cfs_rq(q, rq);
		q->tg = tg;
		INIT_LIST_HEAD(&q->leaf_cfs_rq_list);
		// The entity stands for the group in the queue one level up on the same CPU, while my_q is
		// the queue it brings along. Without a parent that level is the CPU's own fair queue.
		se->cfs_rq = parent ? parent->cfs_rq[i] : &rq->cfs;
		se->parent = parent && parent->se ? parent->se[i] : nullptr;
		se->my_q = q;
		se->load.weight = tg->shares;
		se->load.inv_weight = 0;
	}

	{
		// Linked only after every CPU's queue and entity is in place, since a walker without the
		// lock may reach the group as soon as it is on a list.
		unsigned long flags = _spin_lock_irqsave(&task_group_lock);
		tg->parent = parent;
		for (int i = 0; i < nr_cpu_ids; i++)
			list_add_rcu(&tg->cfs_rq[i]->leaf_cfs_rq_list, &cpu_rq(i)->leaf_cfs_rq_list);
		list_add_rcu(&tg->list, &task_groups);
		WARN_ON(!parent);
		if (parent)
			list_add_rcu(&tg->siblings, &parent->children);
		_spin_unlock_irqrestore(&task_group_lock, flags);
	}
	return tg;

err:
	free_sched_group(tg);
	return (struct task_group *)ERR_PTR(-ENOMEM);
}

void sched_destroy_group(struct task_group *tg)
{
	unsigned long flags = _spin_lock_irqsave(&task_group_lock);
	unlink_group(tg);
	list_del_rcu(&tg->list);
	_spin_unlock_irqrestore(&task_group_lock, flags);
	// Freed once every walker that may stand on it has left.
	call_rcu(reinterpret_cast<rcu_head *>(&tg->rcu), free_sched_group_rcu);
}

// Sets the weight of a group's entity on one CPU; the caller holds that CPU's run queue lock. A
// queued entity is taken off first and put back afterwards, so that its queue subtracts the old
// weight and adds the new one. Changed in place, the queue's total would drift.
void __set_se_shares(sched_entity *se, unsigned long shares)
{
	cfs_rq *q = se->cfs_rq;
	int on_rq = se->on_rq;
	if (on_rq)
		dequeue_entity(q, se, 0);
	se->load.weight = shares;
	// The inverse belonged to the old weight, so it is cleared with it.
	se->load.inv_weight = 0;
	if (on_rq)
		enqueue_entity(q, se, 0);
}

// Takes the group out of the walkers' sight, waits for those already on it, changes the weights
// and links it back. Sleeps, so it may not be called under a spinlock. Out-of-range values are
// clamped, not refused.
int sched_group_set_shares(struct task_group *tg, unsigned long shares)
{
	// The root group has no entities to weigh.
	if (!tg->se || !tg->se[0])
		return -EINVAL;
	shares = clamp_shares(shares);

	mutex_lock(&shares_mutex);
	// Compared after clamping, so asking for 1 when the group already has 2 costs no grace period.
	if (tg->shares == shares)
		goto done;
	{
		unsigned long flags = _spin_lock_irqsave(&task_group_lock);
		unlink_group(tg);
		_spin_unlock_irqrestore(&task_group_lock, flags);
	}
	// Nobody computing shares may still see the group. The share pass and the balancer
	// walk with interrupts off, not inside a read section: only the sched flavour's grace
	// period waits for them.
	synchronize_sched();
	tg->shares = shares;
	for (int i = 0; i < nr_cpu_ids; i++) {
		// Drops the old split between the CPUs. With a sum of 0 the next tg_shares_up starts again
		// from the whole of tg->shares.
		tg->cfs_rq[i]->shares = 0;
		rq *rq = cpu_rq(i);
		unsigned long flags = _spin_lock_irqsave(&rq->lock);
		__set_se_shares(tg->se[i], shares);
		_spin_unlock_irqrestore(&rq->lock, flags);
	}
	{
		unsigned long flags = _spin_lock_irqsave(&task_group_lock);
		link_group(tg);
		_spin_unlock_irqrestore(&task_group_lock, flags);
	}
done:
	mutex_unlock(&shares_mutex);
	return 0;
}

unsigned long sched_group_shares(struct task_group *tg) { return tg->shares; }

void sched_move_task(task_struct *tsk)
{
	unsigned long flags;
	rq *rq = task_rq_lock(tsk, &flags);
	update_rq_clock(rq);
	int running = task_current(rq, tsk);
	int on_rq = tsk->se.on_rq;
	if (on_rq)
		dequeue_task(rq, tsk, 0);
	if (unlikely(running))
		tsk->sched_class->put_prev_task(rq, tsk);

	struct task_group *tg = node_group(tsk);
	int cpu = task_cpu(tsk);
	tsk->se.cfs_rq = tg->cfs_rq[cpu];
	tsk->se.parent = tg->se ? tg->se[cpu] : nullptr;
	if (tsk->sched_class->moved_group)
		tsk->sched_class->moved_group(tsk, on_rq);

	if (unlikely(running))
		tsk->sched_class->set_curr_task(rq);
	if (on_rq)
		enqueue_task(rq, tsk, 0, false);
	task_rq_unlock(rq, &flags);
}

int tg_nop(struct task_group *, void *) { return 0; }

// Iterative, so the depth of the tree costs no stack. The root gets the first down call and,
// unless a visitor stops the walk, the last up call.
int walk_tg_tree(tg_visitor down, tg_visitor up, void *data)
{
	rcu_read_lock();
	struct task_group *tg = &init_task_group;
	int ret = down(tg, data);
	while (!ret) {
		if (!list_empty(&tg->children)) {
			tg = container_of(tg->children.next, struct task_group, siblings);
			ret = down(tg, data);
			continue;
		}
		// A leaf: go up until a group has a next sibling.
		for (;;) {
			ret = up(tg, data);
			if (ret || tg == &init_task_group || !tg->parent)
				goto out;
			// A next pointer that leads back to the parent's list head means this was the last
			// sibling; the parent is then finished and gets its up call on the next turn.
			if (tg->siblings.next != &tg->parent->children) {
				tg = container_of(tg->siblings.next, struct task_group, siblings);
				ret = down(tg, data);
				break;
			}
			tg = tg->parent;
		}
	}
out:
	rcu_read_unlock();
	return ret;
}

// Splits the group's shares over the domain's CPUs in proportion to its queue weight on each. With
// 1024 shares and weights of 3072 and 1024, the entities get 768 and 256. Run as the up visitor,
// it treats children before parents: reweighing a child changes the load of the parent's queue,
// which the parent's own turn then reads.
int tg_shares_up(struct task_group *tg, void *data)
{
	auto *sd = (sched_domain *)data;
	// The root has no entity to reweigh.
	if (!tg->parent)
		return 0;
	unsigned long rq_weight = 0, sum_weight = 0, shares = 0;
	unsigned long irqflags;
	// Interrupts stay off to the end: the scratch array belongs to this CPU, and the run queue
	// locks below are taken without disabling interrupts themselves.
	local_irq_save(irqflags);
	unsigned long *usd = __get_cpu_var(update_shares_data);
	const cpumask *span = &sd->span;
	for (unsigned int i = cpumask_first(span); i < (unsigned)nr_cpu_ids; i = cpumask_next(i, span)) {
		unsigned long w = tg->cfs_rq[i]->load.weight;
		// The second loop divides by the total of these values, so it uses the saved copy and not
		// the live weights, which may have moved on.
		usd[i] = w;
		rq_weight += w;
		// A CPU without the group's tasks counts as one nice-0 task, so that a task
		// arriving there is not starved.
		sum_weight += w ? w : NICE_0_LOAD;
		shares += tg->cfs_rq[i]->shares;
	}
	// With no tasks anywhere in the span the divisor would be 0; the sum of assumed nice-0 weights
	// makes the split even instead.
	if (!rq_weight)
		rq_weight = sum_weight;
	if ((!shares && rq_weight) || shares > tg->shares)
		shares = tg->shares;
	// At the topmost balanced domain the span's part is the whole of the group's shares; below it,
	// only what its CPUs held before is redistributed.
	if (!sd->parent || !(sd->parent->flags & SD_LOAD_BALANCE))
		shares = tg->shares;

	for (unsigned int i = cpumask_first(span); i < (unsigned)nr_cpu_ids; i = cpumask_next(i, span)) {
		unsigned long w = usd[i];
		bool boost = !w;
		if (boost)
			w = NICE_0_LOAD;
		// The product is formed in 64 bits before dividing. An empty CPU uses the nice-0 weight
		// here although rq_weight may not include it, so the parts can add up to more than shares.
		unsigned long s = clamp_shares((unsigned long)((u64)shares * w / rq_weight));
		long diff = (long)s - (long)tg->se[i]->load.weight;
		if (diff < 0)
			diff = -diff;
		// Small changes are let go, which saves taking another CPU's run queue lock.
		if ((unsigned long)diff > sysctl_sched_shares_thresh) {
			rq *rq = cpu_rq(i);
			_spin_lock(&rq->lock);
			tg->cfs_rq[i]->rq_weight = boost ? 0 : w;
			// An empty CPU's entity gets the assumed weight, but the books record 0, so that the
			// next pass does not count shares for load that is not there.
			tg->cfs_rq[i]->shares = boost ? 0 : s;
			__set_se_shares(tg->se[i], s);
			spin_unlock(&rq->lock);
		}
	}
	local_irq_restore(irqflags);
	return 0;
}

// The down visitor that works out how much of the CPU's total load each group's queue stands for.
// It needs the parent's h_load first, hence down. With a parent h_load of 2048, a parent queue
// weight of 1023 and 512 shares, the result is 2048 * 512 / 1024 = 1024. The added 1 keeps an
// empty parent queue from dividing by zero.
int tg_load_down(struct task_group *tg, void *data)
{
	int cpu = (int)(long)data;
	unsigned long load;
	if (!tg->parent) {
		load = cpu_rq(cpu)->load.weight;
	} else {
		load = tg->parent->cfs_rq[cpu]->h_load;
		load = (unsigned long)((u64)load * tg->cfs_rq[cpu]->shares /
				       (tg->parent->cfs_rq[cpu]->load.weight + 1));
	}
	tg->cfs_rq[cpu]->h_load = load;
	return 0;
}

void update_shares(sched_domain *sd)
{
	if (list_empty(&init_task_group.children))
		return;
	u64 now = cpu_clock(raw_smp_processor_id());
	// Signed, so a clock reading behind last_update gives a negative span and no walk, rather than
	// a huge one.
	s64 elapsed = (s64)(now - sd->last_update);
	if (elapsed >= (s64)sysctl_sched_shares_ratelimit) {
		sd->last_update = now;
		walk_tg_tree(tg_nop, tg_shares_up, sd);
	}
}

// Per-container counters.
void ve_nr_running_inc(ve_struct *ve, int cpu, u64 cycles)
{
	ve_cpu_stats *st = ve_stats(ve, cpu);
	if (!st)
		return;
	// Only the step from 0 to 1 ends an idle stretch; further tasks just raise the count.
	if (st->nr_running++ != 0)
		return;
	// An idle stretch ends.
	stat_write_begin(st);
	if (st->strt_idle_time && st->strt_idle_time < cycles) {
		// The whole stretch is booked by the state at its end: as I/O wait if any of the
		// container's tasks, on any online CPU, is waiting for I/O now, otherwise as idle.
		if (nr_iowait_ve(ve))
			st->iowait_time += cycles - st->strt_idle_time;
		else
			st->idle_time += cycles - st->strt_idle_time;
	}
	// Zero marks the container as not idle on this CPU, and ve_idle_reader then adds no open
	// stretch.
	st->strt_idle_time = 0;
	stat_write_end(st);
}

void ve_nr_running_dec(ve_struct *ve, int cpu, u64 cycles)
{
	ve_cpu_stats *st = ve_stats(ve, cpu);
	if (!st)
		return;
	// The last runnable task has gone, so an idle stretch opens at this stamp.
	if (--st->nr_running != 0)
		return;
	stat_write_begin(st);
	st->strt_idle_time = cycles;
	stat_write_end(st);
}

void ve_nr_unint_add(ve_struct *ve, int cpu, long delta)
{
	if (ve_cpu_stats *st = ve_stats(ve, cpu))
		st->nr_unint += delta;
}

void ve_nr_iowait_add(ve_struct *ve, int cpu, long delta)
{
	// Atomic, so that concurrent changes are not lost; the plain addition to nr_unint relies on
	// its callers for that.
	if (ve_cpu_stats *st = ve_stats(ve, cpu))
		__atomic_add_fetch(&st->nr_iowait, delta, __ATOMIC_RELAXED);
}

u64 ve_sched_cycles(void) { return cycles_now(); }

void ve_sched_activate(task_struct *p, int cpu, u64 cycles)
{
	ve_nr_running_inc(p->ve_task_info.owner_env, cpu, cycles);
	// The time off the run queue, and the start of the wait for a CPU.
	if (p->ve_task_info.sleep_stamp && p->ve_task_info.sleep_stamp < cycles)
		p->ve_task_info.sleep_time += cycles - p->ve_task_info.sleep_stamp;
	p->ve_task_info.sleep_stamp = 0;
	seq_write_begin(&p->ve_task_info.wakeup_lock);
	p->ve_task_info.wakeup_stamp = cycles;
	seq_write_end(&p->ve_task_info.wakeup_lock);
}

// Books the outgoing task's CPU time to its owner container and the incoming task's wait as
// scheduling latency, both for the whole system and for its exec_env. One clock reading serves all
// stamps, so no time falls between the two tasks.
void ve_sched_switch(task_struct *prev, task_struct *next, task_struct *idle, int cpu)
{
	u64 now = cycles_now();
	if (prev != idle) {
		if (ve_cpu_stats *st = ve_stats(prev->ve_task_info.owner_env, cpu)) {
			if (prev->ve_task_info.sched_time && prev->ve_task_info.sched_time < now)
				st->used_time += now - prev->ve_task_info.sched_time;
		}
		// Restarted even when prev goes on running, so the time just booked is not booked again.
		prev->ve_task_info.sched_time = now;
	}
	if (prev == next)
		return;
	prev->ve_task_info.sleep_stamp = now;
	// A task switched out while still runnable begins waiting for a CPU at once; one that sleeps
	// gets its stamp from ve_sched_activate on wake-up.
	if (prev->state == TASK_RUNNING && prev != idle) {
		seq_write_begin(&prev->ve_task_info.wakeup_lock);
		prev->ve_task_info.wakeup_stamp = now;
		seq_write_end(&prev->ve_task_info.wakeup_lock);
	}
	u64 woken = next->ve_task_info.wakeup_stamp;
	// The stamp may come from another CPU's counter; a difference that is not positive is dropped,
	// as it would wrap to a huge latency.
	if (woken && now > woken) {
		u64 lat = now - woken;
		kstat_lat_pcpu_add(&kstat_glob.sched_lat, cpu, lat);
		if (ve_struct *ve = next->ve_task_info.exec_env)
			kstat_lat_pcpu_add(&ve->sched_lat_ve, cpu, lat);
	}
	seq_write_begin(&next->ve_task_info.wakeup_lock);
	next->ve_task_info.sched_time = now;
	next->ve_task_info.wakeup_stamp = 0;
	seq_write_end(&next->ve_task_info.wakeup_lock);
}

// Moves the current task's place in the run counts to the target container. The run queue lock
// keeps the task on its CPU meanwhile, and one stamp closes the old side and opens the new.
// owner_env is not changed here, so it must still name the old container at the call.
void ve_sched_attach(ve_struct *target)
{
	task_struct *tsk = current;
	u64 cycles = cycles_now();
	unsigned long flags;
	rq *rq = task_rq_lock(tsk, &flags);
	int cpu = task_cpu(tsk);
	ve_nr_running_dec(tsk->ve_task_info.owner_env, cpu, cycles);
	ve_nr_running_inc(target, cpu, cycles);
	task_rq_unlock(rq, &flags);
}
EXPORT_SYMBOL(ve_sched_attach);

static unsigned long sum_ve_counter(ve_struct *ve, unsigned long ve_cpu_stats::*field)
{
	if (!ve || !ve->cpu_stats)
		return 0;
	long sum = 0;
	// A task can be counted up on one CPU and down on another, so a single CPU's value may be
	// negative: -1 and 3 add up to 2. Hence the signed sum. The CPUs are not read at one instant,
	// and a total below zero is reported as 0.
	for (unsigned int i = cpumask_first(cpu_online_mask); i < (unsigned)nr_cpu_ids;
	     i = cpumask_next(i, cpu_online_mask))
		sum += (long)(ve->cpu_stats[i].*field);
	return sum < 0 ? 0 : (unsigned long)sum;
}

unsigned long nr_running_ve(ve_struct *ve) { return sum_ve_counter(ve, &ve_cpu_stats::nr_running); }
unsigned long nr_uninterruptible_ve(ve_struct *ve) { return sum_ve_counter(ve, &ve_cpu_stats::nr_unint); }
unsigned long nr_iowait_ve(ve_struct *ve) { return sum_ve_counter(ve, &ve_cpu_stats::nr_iowait); }

static u64 ve_idle_reader(ve_struct *ve, int cpu, bool iowait)
{
	ve_cpu_stats *st = ve_stats(ve, cpu);
	if (!st)
		return 0;
	// Total, start stamp and clock are read afresh on each try, so a stretch being closed is not
	// counted both in the total and as open.
	for (;;) {
		unsigned seq = __atomic_load_n(&st->stat_lock, __ATOMIC_ACQUIRE);
		if (seq & 1)
			continue;
		u64 t = iowait ? st->iowait_time : st->idle_time;
		u64 start = st->strt_idle_time;
		u64 now = cycles_now();
		// A stretch still open goes to only one of the two readers, by whether the container has
		// I/O waiters now.
		if (start && (nr_iowait_ve(ve) != 0) == iowait && start < now)
			t += now - start;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (__atomic_load_n(&st->stat_lock, __ATOMIC_RELAXED) == seq)
			return t;
	}
}

u64 ve_sched_get_idle_time(ve_struct *ve, int cpu) { return ve_idle_reader(ve, cpu, false); }
u64 ve_sched_get_iowait_time(ve_struct *ve, int cpu) { return ve_idle_reader(ve, cpu, true); }

// Adds a rounding offset and widens the fraction: an average of 1024, that is 0.5, with offset 0
// and shift 5 gives 32768, which is 0.5 in 16 fraction bits.
void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

void get_avenrun_ve(ve_struct *ve, unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (ve->avenrun[i] + offset) << shift;
}

void calc_global_load(void)
{
	// Sampled 10 ticks after the period ends, which leaves the CPUs time to fold their own counts
	// into calc_load_tasks first.
	unsigned long upd = calc_load_update + 10;
	if (time_before(jiffies, upd))
		return;
	long active = __atomic_load_n(&calc_load_tasks.counter, __ATOMIC_SEQ_CST);
	// The folded sum can dip below zero for a moment and then counts as no load, instead of
	// turning into a huge unsigned value.
	calc_load_all(avenrun, active > 0 ? (unsigned long)active * FIXED_1 : 0);

	unsigned long flags = _read_lock_irqsave(&ve_list_lock);
	for (ve_struct *ve : list_entries(&ve_list_head, &ve_struct::ve_list)) {
		unsigned long n = (nr_running_ve(ve) + nr_uninterruptible_ve(ve)) * FIXED_1;
		calc_load_all(ve->avenrun, n);
	}
	_read_unlock_irqrestore(&ve_list_lock, flags);

	flags = _spin_lock_irqsave(&kstat_glb_lock);
	calc_load_all(kstat_glob.nr_unint_avg, nr_uninterruptible() * FIXED_1);
	_spin_unlock_irqrestore(&kstat_glb_lock, flags);

	// Advanced from the planned time and not from jiffies, so a late call does not shift the later
	// samples.
	calc_load_update += LOAD_FREQ;
}
}
