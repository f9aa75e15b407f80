// Load balancing: a CPU short of work pulls runnable tasks from the busiest run queue of its
// domains, so that the weighted load per unit of CPU power evens out. It runs periodically
// from the scheduler softirq, when a CPU is about to go idle, and on behalf of CPUs whose tick
// is stopped (the idle load balancer).
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/percpu.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/time.h>

#include <asm/irqflags.h>

#include "sched_group.h"
#include "sched_internal.h"

namespace {

// The CPUs a pass may still take tasks from.
DEFINE_PER_CPU(cpumask, load_balance_tmpmask);

// Serialised domains are balanced by one CPU at a time.
DEFINE_SPINLOCK(balancing);

// The idle load balancer: the CPU that balances for those whose tick is stopped.
struct {
	int load_balancer;
	cpumask cpu_mask;
	cpumask ilb_grp_nohz_mask;
} nohz = {-1, {}, {}};

int nohz_balancer() { return __atomic_load_n(&nohz.load_balancer, __ATOMIC_SEQ_CST); }

// Replaces old by nw; the value found.
int nohz_cmpxchg(int old, int nw)
{
	__atomic_compare_exchange_n(&nohz.load_balancer, &old, nw, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return old;
}

struct sd_lb_stats {
	sched_group *busiest;
	sched_group *this_group;
	unsigned long total_load;
	unsigned long total_pwr;
	unsigned long avg_load;
	unsigned long this_load;
	unsigned long this_load_per_task;
	unsigned long this_nr_running;
	unsigned long max_load;
	unsigned long busiest_load_per_task;
	unsigned long busiest_nr_running;
	unsigned long busiest_group_capacity;
	int group_imb;
	int power_savings_balance;
	sched_group *group_min;
	sched_group *group_leader;
	unsigned long min_load_per_task;
	unsigned long leader_nr_running;
	unsigned long min_nr_running;
};

struct sg_lb_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long sum_nr_running;
	unsigned long sum_weighted_load;
	unsigned long group_capacity;
	int group_imb;
};

int group_first_cpu(const sched_group *group) { return (int)cpumask_first(&group->cpumask); }

// Products of loads and powers can pass 32 bits with heavy tasks: they are taken in 64.
unsigned long mul_div(unsigned long a, unsigned long b, unsigned long d)
{
	return (unsigned long)((u64)a * b / d);
}

bool test_sd_parent(const sched_domain *sd, int flag) { return sd->parent && (sd->parent->flags & flag); }

// This level shares one core's power and nothing above it wants packing: an idle sibling
// should not count as a failure of the idle core.
bool shares_power_unpacked(const sched_domain *sd)
{
	return (sd->flags & SD_SHARE_CPUPOWER) && !test_sd_parent(sd, SD_POWERSAVINGS_BALANCE);
}

unsigned int get_sd_load_idx(const sched_domain *sd, int idle)
{
	if (idle == CPU_NOT_IDLE)
		return sd->busy_idx;
	if (idle == CPU_NEWLY_IDLE)
		return sd->newidle_idx;
	return sd->idle_idx;
}

void update_cpu_power(sched_domain *sd, int cpu)
{
	unsigned long weight = cpumask_weight(&sd->span);
	unsigned long power = SCHED_LOAD_SCALE;
	power *= sched_feat(ARCH_POWER) ? arch_scale_freq_power(sd, cpu) : default_scale_freq_power(sd, cpu);
	power >>= SCHED_LOAD_SHIFT;
	if ((sd->flags & SD_SHARE_CPUPOWER) && weight > 1) {
		power *= sched_feat(ARCH_POWER) ? arch_scale_smt_power(sd, cpu) : default_scale_smt_power(sd, cpu);
		power >>= SCHED_LOAD_SHIFT;
	}
	power = mul_div(power, scale_rt_power(cpu), SCHED_LOAD_SCALE);
	if (!power)
		power = 1;
	sd->groups->cpu_power = (unsigned int)power;
}

// Power-savings statistics: which group could take one more task (the leader), and which
// group's few tasks could go there (the minimum).
void init_sd_power_savings_stats(const sched_domain *sd, sd_lb_stats *sds, int idle)
{
	if (!(sd->flags & SD_POWERSAVINGS_BALANCE) || idle == CPU_NOT_IDLE) {
		sds->power_savings_balance = 0;
		return;
	}
	sds->power_savings_balance = 1;
	sds->min_nr_running = ~0UL;
	sds->leader_nr_running = 0;
}

void update_sd_power_savings_stats(sched_group *group, sd_lb_stats *sds, bool local_group, const sg_lb_stats *sgs)
{
	if (!sds->power_savings_balance)
		return;
	// A busy or idle local group has nothing to gain from packing.
	if (local_group && (sds->this_nr_running >= sgs->group_capacity || !sds->this_nr_running))
		sds->power_savings_balance = 0;
	if (!sds->power_savings_balance || sgs->sum_nr_running >= sgs->group_capacity || !sgs->sum_nr_running)
		return;
	if (sgs->sum_nr_running < sds->min_nr_running ||
	    (sgs->sum_nr_running == sds->min_nr_running && group_first_cpu(group) > group_first_cpu(sds->group_min))) {
		sds->group_min = group;
		sds->min_nr_running = sgs->sum_nr_running;
		sds->min_load_per_task = sgs->sum_weighted_load / sgs->sum_nr_running;
	}
	if (sgs->sum_nr_running + 1 > sgs->group_capacity)
		return;
	if (sgs->sum_nr_running > sds->leader_nr_running ||
	    (sgs->sum_nr_running == sds->leader_nr_running && group_first_cpu(group) < group_first_cpu(sds->group_leader))) {
		sds->group_leader = group;
		sds->leader_nr_running = sgs->sum_nr_running;
	}
}

// Packing: this group leads and another holds the fewest tasks, so take one of them.
bool check_power_save_busiest_group(sd_lb_stats *sds, unsigned long *imbalance)
{
	if (!sds->power_savings_balance)
		return false;
	if (sds->this_group != sds->group_leader || sds->group_leader == sds->group_min)
		return false;
	*imbalance = sds->min_load_per_task;
	sds->busiest = sds->group_min;
	return true;
}

void update_sg_lb_stats(sched_domain *sd, sched_group *group, int this_cpu, int idle, unsigned int load_idx,
			int *sd_idle, bool local_group, const cpumask *cpus, int *balance, sg_lb_stats *sgs)
{
	unsigned long max_cpu_load = 0, min_cpu_load = ~0UL;
	int balance_cpu = 0;
	bool first_idle_cpu = false;
	int i;

	if (local_group) {
		balance_cpu = group_first_cpu(group);
		if (balance_cpu == this_cpu)
			update_group_power(sd, this_cpu);
	}

	for_each_cpu_and(i, &group->cpumask, cpus) {
		rq *rq = cpu_rq(i);
		if (*sd_idle && rq->nr_running)
			*sd_idle = 0;
		unsigned long load;
		if (local_group) {
			if (idle_cpu(i) && !first_idle_cpu) {
				first_idle_cpu = true;
				balance_cpu = i;
			}
			load = target_load(i, load_idx);
		} else {
			load = source_load(i, load_idx);
			if (load > max_cpu_load)
				max_cpu_load = load;
			if (min_cpu_load > load)
				min_cpu_load = load;
		}
		sgs->group_load += load;
		sgs->sum_nr_running += rq->nr_running;
		sgs->sum_weighted_load += weighted_cpuload(i);
	}

	// One CPU per group balances this level: the first idle one, else the first.
	if (idle != CPU_NEWLY_IDLE && local_group && balance_cpu != this_cpu && balance) {
		*balance = 0;
		return;
	}

	sgs->avg_load = mul_div(sgs->group_load, SCHED_LOAD_SCALE, group->cpu_power);
	// An idle group has no load per task.
	unsigned long avg_load_per_task = sgs->sum_nr_running ? sgs->sum_weighted_load / sgs->sum_nr_running : 0;
	if (max_cpu_load - min_cpu_load > 2 * avg_load_per_task)
		sgs->group_imb = 1;
	sgs->group_capacity = (group->cpu_power + SCHED_LOAD_SCALE / 2) / SCHED_LOAD_SCALE;
}

void update_sd_lb_stats(sched_domain *sd, int this_cpu, int idle, int *sd_idle, const cpumask *cpus,
			int *balance, sd_lb_stats *sds)
{
	sched_domain *child = sd->child;
	sched_group *group = sd->groups;
	bool prefer_sibling = child && (child->flags & SD_PREFER_SIBLING);

	init_sd_power_savings_stats(sd, sds, idle);
	unsigned int load_idx = get_sd_load_idx(sd, idle);

	do {
		bool local_group = cpumask_test_cpu(this_cpu, &group->cpumask);
		sg_lb_stats sgs;
		memset(&sgs, 0, sizeof(sgs));
		update_sg_lb_stats(sd, group, this_cpu, idle, load_idx, sd_idle, local_group, cpus, balance, &sgs);
		if (local_group && balance && !*balance)
			return;

		sds->total_load += sgs.group_load;
		sds->total_pwr += group->cpu_power;

		// The child wants its groups filled one task each before any doubles up.
		if (prefer_sibling && sgs.group_capacity > 1)
			sgs.group_capacity = 1;

		if (local_group) {
			sds->this_load = sgs.avg_load;
			sds->this_group = group;
			sds->this_nr_running = sgs.sum_nr_running;
			sds->this_load_per_task = sgs.sum_weighted_load;
		} else if (sgs.avg_load > sds->max_load && (sgs.sum_nr_running > sgs.group_capacity || sgs.group_imb)) {
			sds->max_load = sgs.avg_load;
			sds->busiest = group;
			sds->busiest_nr_running = sgs.sum_nr_running;
			sds->busiest_group_capacity = sgs.group_capacity;
			sds->busiest_load_per_task = sgs.sum_weighted_load;
			sds->group_imb = sgs.group_imb;
		}
		update_sd_power_savings_stats(group, sds, local_group, &sgs);
		group = group->next;
	} while (group != sd->groups);
}

// Below one task's load the pull is worth it only if it moves a whole task and the two
// groups together then get more done.
void fix_small_imbalance(sd_lb_stats *sds, int this_cpu, unsigned long *imbalance)
{
	unsigned int imbn = 2;
	unsigned long busiest_power = sds->busiest->cpu_power;
	unsigned long this_power = sds->this_group->cpu_power;

	if (sds->this_nr_running) {
		sds->this_load_per_task /= sds->this_nr_running;
		if (sds->busiest_load_per_task > sds->this_load_per_task)
			imbn = 1;
	} else {
		sds->this_load_per_task = cpu_avg_load_per_task(this_cpu);
	}

	unsigned long scaled_busy_load_per_task = mul_div(sds->busiest_load_per_task, SCHED_LOAD_SCALE, busiest_power);
	if (sds->max_load - sds->this_load + scaled_busy_load_per_task >= scaled_busy_load_per_task * imbn) {
		*imbalance = sds->busiest_load_per_task;
		return;
	}

	// Throughput now and after moving one task.
	u64 pwr_now = (u64)busiest_power * min(sds->busiest_load_per_task, sds->max_load) +
		      (u64)this_power * min(sds->this_load_per_task, sds->this_load);
	pwr_now /= SCHED_LOAD_SCALE;

	u64 pwr_move = 0;
	unsigned long tmp = mul_div(sds->busiest_load_per_task, SCHED_LOAD_SCALE, busiest_power);
	if (sds->max_load > tmp)
		pwr_move += (u64)busiest_power * min(sds->busiest_load_per_task, sds->max_load - tmp);
	if ((u64)sds->max_load * busiest_power < (u64)sds->busiest_load_per_task * SCHED_LOAD_SCALE)
		tmp = mul_div(sds->max_load, busiest_power, this_power);
	else
		tmp = mul_div(sds->busiest_load_per_task, SCHED_LOAD_SCALE, this_power);
	pwr_move += (u64)this_power * min(sds->this_load_per_task, sds->this_load + tmp);
	pwr_move /= SCHED_LOAD_SCALE;

	if (pwr_move > pwr_now)
		*imbalance = sds->busiest_load_per_task;
}

void calculate_imbalance(sd_lb_stats *sds, int this_cpu, unsigned long *imbalance)
{
	if (sds->max_load < sds->avg_load) {
		*imbalance = 0;
		fix_small_imbalance(sds, this_cpu, imbalance);
		return;
	}
	// Pull no more than the busiest group holds beyond its capacity, unless it is uneven inside.
	u64 load_above_capacity = ~0UL;
	if (!sds->group_imb) {
		load_above_capacity = (u64)(sds->busiest_nr_running - sds->busiest_group_capacity) *
				      (SCHED_LOAD_SCALE * SCHED_LOAD_SCALE) / sds->busiest->cpu_power;
		if (load_above_capacity > ~0UL)
			load_above_capacity = ~0UL;
	}
	unsigned long max_pull = min(sds->max_load - sds->avg_load, (unsigned long)load_above_capacity);
	u64 from_busiest = (u64)max_pull * sds->busiest->cpu_power;
	u64 to_this = (u64)(sds->avg_load - sds->this_load) * sds->this_group->cpu_power;
	*imbalance = (unsigned long)(min(from_busiest, to_this) / SCHED_LOAD_SCALE);
	if (*imbalance < sds->busiest_load_per_task)
		fix_small_imbalance(sds, this_cpu, imbalance);
}

unsigned long move_tasks(rq *this_rq, int this_cpu, rq *busiest, unsigned long max_load_move, sched_domain *sd,
			 int idle, int *all_pinned)
{
	unsigned long total_load_moved = 0;
	int this_best_prio = this_rq->curr->prio;
	for (const sched_class *c = &rt_sched_class; c && total_load_moved < max_load_move; c = c->next)
		total_load_moved += c->load_balance(this_rq, this_cpu, busiest, max_load_move - total_load_moved, sd,
						    idle, all_pinned, &this_best_prio);
	return total_load_moved > 0;
}

// A fair task that ran within the migration cost (or is a buddy while this CPU has work)
// still has its cache warm where it is.
bool task_hot(task_struct *p, u64 now, sched_domain *)
{
	if (p->sched_class != &fair_sched_class)
		return false;
	cfs_rq *q = p->se.cfs_rq;
	if (sched_feat(CACHE_HOT_BUDDY) && this_rq()->nr_running && (&p->se == q->next || &p->se == q->last))
		return true;
	if (sysctl_sched_migration_cost == (unsigned int)-1)
		return true;
	if (sysctl_sched_migration_cost == 0)
		return false;
	s64 delta = (s64)(now - p->se.exec_start);
	return delta < (s64)sysctl_sched_migration_cost;
}

// Starts an active balance on busiest toward this_cpu unless one is pending; true if started.
bool start_active_balance(rq *busiest, int this_cpu)
{
	if (busiest->active_balance)
		return false;
	busiest->active_balance = 1;
	busiest->push_cpu = this_cpu;
	return true;
}

// The shares depend on every CPU's queues: this run queue's lock is dropped meanwhile.
void update_shares_locked(rq *rq, sched_domain *sd)
{
	if (list_empty(&init_task_group.children))
		return;
	spin_unlock(&rq->lock);
	update_shares(sd);
	spin_lock(&rq->lock);
}

bool is_semi_idle_group(sched_group *ilb_group)
{
	cpumask_and(&nohz.ilb_grp_nohz_mask, &nohz.cpu_mask, &ilb_group->cpumask);
	if (cpumask_empty(&nohz.ilb_grp_nohz_mask))
		return false;
	return !cpumask_equal(&nohz.ilb_grp_nohz_mask, &ilb_group->cpumask);
}

}  // namespace

extern "C" {

unsigned long weighted_cpuload(int cpu) { return cpu_rq(cpu)->load.weight; }

unsigned long source_load(int cpu, int type)
{
	rq *rq = cpu_rq(cpu);
	unsigned long total = weighted_cpuload(cpu);
	if (type == 0 || !sched_feat(LB_BIAS))
		return total;
	return min(rq->cpu_load[type - 1], total);
}

unsigned long target_load(int cpu, int type)
{
	rq *rq = cpu_rq(cpu);
	unsigned long total = weighted_cpuload(cpu);
	if (type == 0 || !sched_feat(LB_BIAS))
		return total;
	return max(rq->cpu_load[type - 1], total);
}

unsigned long cpu_avg_load_per_task(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long nr_running = READ_ONCE(rq->nr_running);
	rq->avg_load_per_task = nr_running ? rq->load.weight / nr_running : 0;
	return rq->avg_load_per_task;
}

unsigned long power_of(int cpu)
{
	sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd);
	return sd && sd->groups ? sd->groups->cpu_power : SCHED_LOAD_SCALE;
}

unsigned long default_scale_freq_power(sched_domain *, int) { return SCHED_LOAD_SCALE; }

unsigned long default_scale_smt_power(sched_domain *sd, int)
{
	return sd->smt_gain / cpumask_weight(&sd->span);
}

void sched_avg_update(rq *rq)
{
	s64 period = (s64)sysctl_sched_time_avg * NSEC_PER_MSEC / 2;
	while ((s64)(rq->clock - rq->age_stamp) > period) {
		rq->age_stamp += period;
		rq->rt_avg /= 2;
	}
}

// The share of the recent past not taken by real-time tasks, out of 1024.
unsigned long scale_rt_power(int cpu)
{
	rq *rq = cpu_rq(cpu);
	sched_avg_update(rq);
	u64 total = (u64)sysctl_sched_time_avg * NSEC_PER_MSEC / 2 + (rq->clock - rq->age_stamp);
	u64 available = total - rq->rt_avg;
	if ((s64)total < (s64)SCHED_LOAD_SCALE)
		total = SCHED_LOAD_SCALE;
	total >>= SCHED_LOAD_SHIFT;
	return (unsigned long)(available / total);
}

void update_group_power(sched_domain *sd, int cpu)
{
	sched_domain *child = sd->child;
	if (!child) {
		update_cpu_power(sd, cpu);
		return;
	}
	unsigned long power = 0;
	sched_group *group = child->groups;
	do {
		power += group->cpu_power;
		group = group->next;
	} while (group != child->groups);
	sd->groups->cpu_power = (unsigned int)power;
}

sched_group *find_busiest_group(sched_domain *sd, int this_cpu, unsigned long *imbalance, int idle, int *sd_idle,
				const cpumask *cpus, int *balance)
{
	sd_lb_stats sds;
	memset(&sds, 0, sizeof(sds));
	update_sd_lb_stats(sd, this_cpu, idle, sd_idle, cpus, balance, &sds);
	if (balance && !*balance)
		goto ret;
	if (!sds.busiest || sds.busiest_nr_running == 0)
		goto out_balanced;
	if (sds.this_load >= sds.max_load)
		goto out_balanced;
	sds.avg_load = mul_div(sds.total_load, SCHED_LOAD_SCALE, sds.total_pwr);
	if (sds.this_load >= sds.avg_load)
		goto out_balanced;
	if (100 * (u64)sds.max_load <= (u64)sd->imbalance_pct * sds.this_load)
		goto out_balanced;

	sds.busiest_load_per_task /= sds.busiest_nr_running;
	if (sds.group_imb)
		sds.busiest_load_per_task = min(sds.busiest_load_per_task, sds.avg_load);
	calculate_imbalance(&sds, this_cpu, imbalance);
	return sds.busiest;

out_balanced:
	if (check_power_save_busiest_group(&sds, imbalance))
		return sds.busiest;
ret:
	*imbalance = 0;
	return nullptr;
}

rq *find_busiest_queue(sched_group *group, int, unsigned long imbalance, const cpumask *cpus)
{
	rq *busiest = nullptr;
	unsigned long max_load = 0;
	int i;
	for_each_cpu(i, &group->cpumask) {
		unsigned long power = power_of(i);
		unsigned long capacity = (power + SCHED_LOAD_SCALE / 2) / SCHED_LOAD_SCALE;
		if (!cpumask_test_cpu(i, cpus))
			continue;
		rq *rq = cpu_rq(i);
		unsigned long wl = weighted_cpuload(i);
		// Moving its only task would overshoot.
		if (capacity && rq->nr_running == 1 && wl > imbalance)
			continue;
		wl = mul_div(wl, SCHED_LOAD_SCALE, power);
		if (wl > max_load) {
			max_load = wl;
			busiest = rq;
		}
	}
	return busiest;
}

int can_migrate_task(task_struct *p, rq *rq, int this_cpu, sched_domain *sd, int idle, int *all_pinned)
{
	if (!cpumask_test_cpu(this_cpu, &p->cpus_allowed))
		return 0;
	*all_pinned = 0;
	if (task_running(rq, p))
		return 0;
	// A task whose cache is still warm stays, until balancing has failed often enough.
	if (!task_hot(p, rq->clock, sd) || sd->nr_balance_failed > sd->cache_nice_tries)
		return 1;
	return 0;
}

void pull_task(rq *src_rq, task_struct *p, rq *this_rq, int this_cpu)
{
	deactivate_task(src_rq, p, 0);
	set_task_cpu(p, this_cpu);
	activate_task(this_rq, p, 0);
	check_preempt_curr(this_rq, p, 0);
}

int load_balance(int this_cpu, rq *this_rq, sched_domain *sd, int idle, int *balance)
{
	int ld_moved = 0, all_pinned = 0, active_balance = 0, sd_idle = 0;
	unsigned long imbalance, flags;
	cpumask *cpus = &__get_cpu_var(load_balance_tmpmask);
	sched_group *group;
	rq *busiest;

	cpumask_copy(cpus, cpu_active_mask);
	if (idle != CPU_NOT_IDLE && shares_power_unpacked(sd))
		sd_idle = 1;

redo:
	update_shares(sd);
	group = find_busiest_group(sd, this_cpu, &imbalance, idle, &sd_idle, cpus, balance);
	if (*balance == 0 || !group)
		goto out_balanced;
	busiest = find_busiest_queue(group, idle, imbalance, cpus);
	if (!busiest)
		goto out_balanced;
	BUG_ON(busiest == this_rq);

	ld_moved = 0;
	if (busiest->nr_running > 1) {
		local_irq_save(flags);
		double_rq_lock(this_rq, busiest);
		ld_moved = (int)move_tasks(this_rq, this_cpu, busiest, imbalance, sd, idle, &all_pinned);
		double_rq_unlock(this_rq, busiest);
		local_irq_restore(flags);
		// Balancing for a tickless CPU: it has work now.
		if (ld_moved && this_cpu != smp_processor_id())
			resched_cpu(this_cpu);
		if (all_pinned) {
			cpumask_clear_cpu(busiest->cpu, cpus);
			if (!cpumask_empty(cpus))
				goto redo;
			goto out_balanced;
		}
	}

	if (!ld_moved) {
		sd->nr_balance_failed++;
		if (sd->nr_balance_failed > sd->cache_nice_tries + 2) {
			spin_lock_irqsave(&busiest->lock, flags);
			// The running task cannot come here: stop trying its queue.
			if (!cpumask_test_cpu(this_cpu, &busiest->curr->cpus_allowed)) {
				spin_unlock_irqrestore(&busiest->lock, flags);
				all_pinned = 1;
				goto out_one_pinned;
			}
			active_balance = start_active_balance(busiest, this_cpu);
			spin_unlock_irqrestore(&busiest->lock, flags);
			if (active_balance)
				wake_up_process(busiest->migration_thread);
			sd->nr_balance_failed = sd->cache_nice_tries + 1;
		}
	} else {
		sd->nr_balance_failed = 0;
	}

	if (!active_balance)
		sd->balance_interval = (unsigned int)sd->min_interval;
	else if (sd->balance_interval < sd->max_interval)
		sd->balance_interval *= 2;

	if (!ld_moved && !sd_idle && shares_power_unpacked(sd))
		ld_moved = -1;
	goto out;

out_balanced:
	sd->nr_balance_failed = 0;
out_one_pinned:
	if ((all_pinned && sd->balance_interval < MAX_PINNED_INTERVAL) || sd->balance_interval < sd->max_interval)
		sd->balance_interval *= 2;
	ld_moved = !sd_idle && shares_power_unpacked(sd) ? -1 : 0;
out:
	if (ld_moved)
		update_shares(sd);
	return ld_moved;
}

// As load_balance, with this run queue locked throughout and no designated balancer.
int load_balance_newidle(int this_cpu, rq *this_rq, sched_domain *sd)
{
	int ld_moved = 0, sd_idle = 0, all_pinned = 0;
	unsigned long imbalance;
	cpumask *cpus = &__get_cpu_var(load_balance_tmpmask);
	sched_group *group;
	rq *busiest = nullptr;

	cpumask_copy(cpus, cpu_active_mask);
	if (shares_power_unpacked(sd))
		sd_idle = 1;

redo:
	update_shares_locked(this_rq, sd);
	group = find_busiest_group(sd, this_cpu, &imbalance, CPU_NEWLY_IDLE, &sd_idle, cpus, nullptr);
	if (!group)
		goto out_balanced;
	busiest = find_busiest_queue(group, CPU_NEWLY_IDLE, imbalance, cpus);
	if (!busiest)
		goto out_balanced;
	BUG_ON(busiest == this_rq);

	ld_moved = 0;
	if (busiest->nr_running > 1) {
		double_lock_balance(this_rq, busiest);
		update_rq_clock(busiest);
		ld_moved = (int)move_tasks(this_rq, this_cpu, busiest, imbalance, sd, CPU_NEWLY_IDLE, &all_pinned);
		double_unlock_balance(this_rq, busiest);
		if (all_pinned) {
			cpumask_clear_cpu(busiest->cpu, cpus);
			if (!cpumask_empty(cpus))
				goto redo;
			goto out_balanced;
		}
	}

	if (!ld_moved) {
		if (!sd_idle && shares_power_unpacked(sd))
			return -1;
		if (sched_mc_power_savings < POWERSAVINGS_BALANCE_WAKEUP)
			return -1;
		if (sd->nr_balance_failed++ < 2)
			return -1;
		// Packing: have the busiest CPU's migration thread push its running task here,
		// unless that task may not run here.
		double_lock_balance(this_rq, busiest);
		bool allowed = cpumask_test_cpu(this_cpu, &busiest->curr->cpus_allowed);
		bool active_balance = allowed && start_active_balance(busiest, this_cpu);
		double_unlock_balance(this_rq, busiest);
		if (!allowed)
			return 0;
		spin_unlock(&this_rq->lock);
		if (active_balance)
			wake_up_process(busiest->migration_thread);
		spin_lock(&this_rq->lock);
		return 0;
	}
	sd->nr_balance_failed = 0;
	update_shares_locked(this_rq, sd);
	return ld_moved;

out_balanced:
	if (!sd_idle && shares_power_unpacked(sd))
		return -1;
	sd->nr_balance_failed = 0;
	return 0;
}

// This CPU is about to go idle (run queue locked): pull work now unless its idle periods
// are too short to be worth it.
void idle_balance(int this_cpu, rq *this_rq)
{
	int pulled_task = 0;
	unsigned long next_balance = jiffies + HZ;
	sched_domain *sd;

	this_rq->idle_stamp = this_rq->clock;
	if (this_rq->avg_idle < sysctl_sched_migration_cost)
		return;

	for_each_domain(this_cpu, sd) {
		if (!(sd->flags & SD_LOAD_BALANCE))
			continue;
		if (sd->flags & SD_BALANCE_NEWIDLE)
			pulled_task = load_balance_newidle(this_cpu, this_rq, sd);
		unsigned long interval = msecs_to_jiffies(sd->balance_interval);
		if (time_after(next_balance, sd->last_balance + interval))
			next_balance = sd->last_balance + interval;
		if (pulled_task) {
			this_rq->idle_stamp = 0;
			break;
		}
	}
	if (pulled_task || time_after(jiffies, this_rq->next_balance))
		this_rq->next_balance = next_balance;
}

void rebalance_domains(int cpu, int idle)
{
	int balance = 1;
	rq *rq = cpu_rq(cpu);
	unsigned long next_balance = jiffies + 60 * HZ;
	bool update_next_balance = false;
	sched_domain *sd;

	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_LOAD_BALANCE))
			continue;
		unsigned long interval = sd->balance_interval;
		if (idle != CPU_IDLE)
			interval *= sd->busy_factor;
		interval = msecs_to_jiffies((unsigned int)min(interval, (unsigned long)UINT_MAX));
		if (!interval)
			interval = 1;
		if (interval > MAX_BALANCE_INTERVAL)
			interval = MAX_BALANCE_INTERVAL;

		bool need_serialize = sd->flags & SD_SERIALIZE;
		if (!need_serialize || spin_trylock(&balancing)) {
			if (time_after_eq(jiffies, sd->last_balance + interval)) {
				// Something moved: the higher levels see this CPU busy.
				if (load_balance(cpu, rq, sd, idle, &balance))
					idle = CPU_NOT_IDLE;
				sd->last_balance = jiffies;
			}
			if (need_serialize)
				spin_unlock(&balancing);
		}
		if (time_after(next_balance, sd->last_balance + interval))
			next_balance = sd->last_balance + interval;
		update_next_balance = true;
		// Another CPU of this CPU's group balances the levels above.
		if (!balance)
			break;
	}
	if (update_next_balance)
		rq->next_balance = next_balance;
}

void run_rebalance_domains(softirq_action *)
{
	int this_cpu = smp_processor_id();
	rq *this_rq = cpu_rq(this_cpu);
	int idle = this_rq->idle_at_tick ? CPU_IDLE : CPU_NOT_IDLE;

	rebalance_domains(this_cpu, idle);

	// The idle load balancer also balances for every CPU whose tick is stopped.
	if (this_rq->idle_at_tick && nohz_balancer() == this_cpu) {
		int balance_cpu;
		for_each_cpu(balance_cpu, &nohz.cpu_mask) {
			if (balance_cpu == this_cpu)
				continue;
			if (need_resched())
				break;
			rebalance_domains(balance_cpu, CPU_IDLE);
			rq *rq = cpu_rq(balance_cpu);
			if (time_after(this_rq->next_balance, rq->next_balance))
				this_rq->next_balance = rq->next_balance;
		}
	}
}

// From the tick: hand the idle-balancer role on when this CPU is busy again, and raise the
// softirq when a periodic pass is due.
void trigger_load_balance(rq *rq, int cpu)
{
	if (rq->in_nohz_recently && !rq->idle_at_tick) {
		rq->in_nohz_recently = 0;
		if (nohz_balancer() == cpu) {
			cpumask_clear_cpu(cpu, &nohz.cpu_mask);
			__atomic_store_n(&nohz.load_balancer, -1, __ATOMIC_SEQ_CST);
		}
		// A CPU stopped for a restart leaves the online map but not the tickless one.
		if (nohz_balancer() == -1) {
			int ilb = find_new_ilb(cpu);
			if (ilb < nr_cpu_ids && cpu_online(ilb))
				resched_cpu(ilb);
		}
	}

	// Every CPU is tickless: the balancer stops its tick too.
	if (rq->idle_at_tick && nohz_balancer() == cpu && cpumask_weight(&nohz.cpu_mask) == num_online_cpus()) {
		resched_cpu(cpu);
		return;
	}
	// Another CPU balances for this tickless one.
	if (rq->idle_at_tick && nohz_balancer() != cpu && cpumask_test_cpu(cpu, &nohz.cpu_mask))
		return;

	if (time_after_eq(jiffies, rq->next_balance) && rcu_dereference(rq->sd))
		raise_softirq(SCHED_SOFTIRQ);
}

int find_new_ilb(int cpu)
{
	if ((sched_smt_power_savings || sched_mc_power_savings) && cpumask_weight(&nohz.cpu_mask) >= 2) {
		// From the lowest power-savings level up: the idle part of a half-idle group, so
		// that the other packages can stay asleep.
		sched_domain *sd;
		for_each_domain(cpu, sd)
			if (sd->flags & SD_POWERSAVINGS_BALANCE)
				break;
		for (; sd && (sd->flags & SD_POWERSAVINGS_BALANCE); sd = sd->parent) {
			sched_group *ilb_group = sd->groups;
			do {
				if (is_semi_idle_group(ilb_group))
					return (int)cpumask_first(&nohz.ilb_grp_nohz_mask);
				ilb_group = ilb_group->next;
			} while (ilb_group != sd->groups);
		}
	}
	return (int)cpumask_first(&nohz.cpu_mask);
}

int select_nohz_load_balancer(int stop_tick)
{
	int cpu = smp_processor_id();

	if (!stop_tick) {
		if (!cpumask_test_cpu(cpu, &nohz.cpu_mask))
			return 0;
		cpumask_clear_cpu(cpu, &nohz.cpu_mask);
		if (nohz_balancer() == cpu && nohz_cmpxchg(cpu, -1) != cpu)
			BUG();
		return 0;
	}

	cpu_rq(cpu)->in_nohz_recently = 1;
	if (!cpu_active(cpu)) {
		if (nohz_balancer() != cpu)
			return 0;
		// Going offline: hand the role back.
		if (nohz_cmpxchg(cpu, -1) != cpu)
			BUG();
		return 0;
	}

	cpumask_set_cpu(cpu, &nohz.cpu_mask);
	// Everybody is idle: nobody needs balancing.
	if (cpumask_weight(&nohz.cpu_mask) == cpumask_weight(cpu_active_mask)) {
		if (nohz_balancer() == cpu)
			__atomic_store_n(&nohz.load_balancer, -1, __ATOMIC_SEQ_CST);
		return 0;
	}

	if (nohz_balancer() == -1) {
		if (nohz_cmpxchg(-1, cpu) == -1)
			return 1;
	} else if (nohz_balancer() == cpu) {
		if (!(sched_smt_power_savings || sched_mc_power_savings))
			return 1;
		// A CPU of a half-idle package takes over, so this one's package may sleep.
		int new_ilb = find_new_ilb(cpu);
		if (new_ilb < nr_cpu_ids && new_ilb != cpu) {
			__atomic_store_n(&nohz.load_balancer, -1, __ATOMIC_SEQ_CST);
			resched_cpu(new_ilb);
			return 0;
		}
		return 1;
	}
	return 0;
}

int get_nohz_load_balancer(void) { return nohz_balancer(); }

void sched_init_balance(void)
{
	cpumask_clear(&nohz.cpu_mask);
	cpumask_clear(&nohz.ilb_grp_nohz_mask);
	__atomic_store_n(&nohz.load_balancer, -1, __ATOMIC_SEQ_CST);
	open_softirq(SCHED_SOFTIRQ, run_rebalance_domains);
}

}  // extern "C"
