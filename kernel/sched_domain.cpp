// Scheduling domains: for each CPU a chain of balancing levels (hardware threads of a core,
// cores sharing a package, the whole machine), each cut into groups, built per partition of the
// active CPUs, simplified and attached; and the root domains the partitions balance within.
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include <asm/smp.h>

#include "sched_cpupri.h"
#include "sched_internal.h"
#include "sched_rt.h"

extern "C" {
DEFINE_MUTEX(sched_domains_mutex);
}

namespace {

// The records of each level: the domain of every CPU and the group a CPU stands for.
DEFINE_PER_CPU(sched_domain, cpu_domains);
DEFINE_PER_CPU(sched_group, sched_group_cpus);
DEFINE_PER_CPU(sched_domain, core_domains);
DEFINE_PER_CPU(sched_group, sched_group_core);
DEFINE_PER_CPU(sched_domain, phys_domains);
DEFINE_PER_CPU(sched_group, sched_group_phys);

// The current partition, under sched_domains_mutex.
cpumask *doms_cur;
sched_domain_attr *dattr_cur;
int ndoms_cur;
// The one mask used when no array could be allocated or none was passed.
cpumask fallback_doms;

struct sd_template {
	const char *name;
	int level;
	unsigned long min_interval, max_interval;
	unsigned int busy_factor, imbalance_pct, cache_nice_tries;
	unsigned int busy_idx, idle_idx;
	unsigned int smt_gain;
};

constexpr sd_template sibling_template = {"SIBLING", SD_LV_SIBLING, 1, 2, 64, 110, 0, 0, 0, 1178};
constexpr sd_template mc_template = {"MC", SD_LV_MC, 1, 4, 64, 125, 1, 2, 0, 0};
constexpr sd_template cpu_template = {"CPU", SD_LV_CPU, 1, 4, 64, 125, 1, 2, 1, 0};

constexpr int SD_COMMON_FLAGS = SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK |
				SD_WAKE_AFFINE;

void sd_init(sched_domain *sd, const sd_template &t, int flags)
{
	memset(static_cast<void *>(sd), 0, sizeof(*sd));
	sd->name = t.name;
	sd->level = t.level;
	sd->min_interval = t.min_interval;
	sd->max_interval = t.max_interval;
	sd->busy_factor = t.busy_factor;
	sd->imbalance_pct = t.imbalance_pct;
	sd->cache_nice_tries = t.cache_nice_tries;
	sd->busy_idx = t.busy_idx;
	sd->idle_idx = t.idle_idx;
	sd->smt_gain = t.smt_gain;
	sd->flags = flags;
	sd->last_balance = jiffies;
	sd->balance_interval = 1;
}

// The partition's relax level, else the boot default: levels above it balance neither at
// wake-up nor when a CPU goes idle, those at or below it do both.
void set_domain_attribute(sched_domain *sd, const sched_domain_attr *attr)
{
	int request;
	if (!attr || attr->relax_domain_level < 0) {
		if (default_relax_domain_level < 0)
			return;
		request = default_relax_domain_level;
	} else {
		request = attr->relax_domain_level;
	}
	if (request < sd->level)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
	else
		sd->flags |= SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE;
}

int group_first_cpu(const sched_group *sg) { return (int)cpumask_first(&sg->cpumask); }

int nr_groups(const sched_domain *sd) { return sd->groups && sd->groups != sd->groups->next ? 2 : 1; }

// Nothing to balance: one CPU, or neither balancing over several groups nor wake-affine.
bool sd_degenerate(const sched_domain *sd)
{
	if (cpumask_weight(&sd->span) == 1)
		return true;
	constexpr int balancing = SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_FORK | SD_BALANCE_EXEC |
				  SD_SHARE_CPUPOWER | SD_SHARE_PKG_RESOURCES;
	if ((sd->flags & balancing) && nr_groups(sd) > 1)
		return false;
	return !(sd->flags & SD_WAKE_AFFINE);
}

// The parent adds nothing to its child: degenerate, or the same span with no flag of its own.
bool sd_parent_degenerate(const sched_domain *sd, const sched_domain *parent)
{
	if (sd_degenerate(parent))
		return true;
	if (!cpumask_equal(&sd->span, &parent->span))
		return false;
	int pflags = parent->flags;
	if (nr_groups(parent) == 1)
		pflags &= ~(SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_FORK | SD_BALANCE_EXEC |
			    SD_SHARE_CPUPOWER | SD_SHARE_PKG_RESOURCES | SD_SERIALIZE);
	return (~sd->flags & pflags) == 0;
}

root_domain *alloc_rootdomain()
{
	auto *rd = static_cast<root_domain *>(kzalloc(sizeof(root_domain), GFP_KERNEL));
	if (!rd)
		return nullptr;
	cpupri_init(&rd->cpupri, false);
	return rd;
}

void detach_destroy_domains(const cpumask *cpu_map)
{
	int i;
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(nullptr, &def_root_domain, i);
	synchronize_sched();
}

// Attributes compare equal when both arrays are absent; an absent one counts as level -1.
bool dattrs_equal(const sched_domain_attr *cur, int idx_cur, const sched_domain_attr *nw, int idx_new)
{
	if (!nw && !cur)
		return true;
	int a = cur ? cur[idx_cur].relax_domain_level : -1;
	int b = nw ? nw[idx_new].relax_domain_level : -1;
	return a == b;
}

void free_sched_domains(cpumask *doms)
{
	if (doms != &fallback_doms)
		kfree(doms);
}

}  // namespace

extern "C" {

void sd_init_SIBLING(sched_domain *sd)
{
	sd_init(sd, sibling_template, SD_COMMON_FLAGS | SD_SHARE_CPUPOWER | SD_SHARE_PKG_RESOURCES);
}

void sd_init_MC(sched_domain *sd)
{
	int flags = SD_COMMON_FLAGS | SD_SHARE_PKG_RESOURCES;
	if (sched_smt_power_savings)
		flags |= SD_POWERSAVINGS_BALANCE;
	else if (!sched_mc_power_savings)
		flags |= SD_PREFER_SIBLING;
	sd_init(sd, mc_template, flags);
}

void sd_init_CPU(sched_domain *sd)
{
	int flags = SD_COMMON_FLAGS;
	flags |= (sched_smt_power_savings || sched_mc_power_savings) ? SD_POWERSAVINGS_BALANCE : SD_PREFER_SIBLING;
	sd_init(sd, cpu_template, flags);
}

int cpu_to_cpu_group(int cpu, const cpumask *, sched_group **sg, cpumask *)
{
	if (sg)
		*sg = &per_cpu(sched_group_cpus, cpu);
	return cpu;
}

int cpu_to_core_group(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *mask)
{
	cpumask_and(mask, cpu_sibling_mask(cpu), cpu_map);
	int group = (int)cpumask_first(mask);
	if (sg)
		*sg = &per_cpu(sched_group_core, group);
	return group;
}

int cpu_to_phys_group(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *mask)
{
	cpumask_and(mask, cpu_coregroup_mask(cpu), cpu_map);
	int group = (int)cpumask_first(mask);
	if (sg)
		*sg = &per_cpu(sched_group_phys, group);
	return group;
}

// One group per distinct answer of group_fn over span, linked in a circle.
void init_sched_build_groups(const cpumask *span, const cpumask *cpu_map, sched_group_fn group_fn,
			     cpumask *covered, cpumask *tmpmask)
{
	sched_group *first = nullptr, *last = nullptr;
	int i, j;
	cpumask_clear(covered);
	for_each_cpu(i, span) {
		sched_group *sg;
		int group = group_fn(i, cpu_map, &sg, tmpmask);
		if (cpumask_test_cpu(i, covered))
			continue;
		cpumask_clear(&sg->cpumask);
		sg->cpu_power = 0;
		for_each_cpu(j, span) {
			if (group_fn(j, cpu_map, nullptr, tmpmask) != group)
				continue;
			cpumask_set_cpu(j, covered);
			cpumask_set_cpu(j, &sg->cpumask);
		}
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	if (last)
		last->next = first;
}

// The first CPU of a domain's first group sets that group's power: a full CPU shared out
// among hardware threads at the lowest level, the sum of the child's groups above it.
void init_sched_groups_power(int cpu, sched_domain *sd)
{
	WARN_ON(!sd || !sd->groups);
	if (!sd || !sd->groups)
		return;
	if (cpu != group_first_cpu(sd->groups))
		return;
	sd->groups->cpu_power = 0;
	sched_domain *child = sd->child;
	if (!child) {
		unsigned long power = SCHED_LOAD_SCALE;
		unsigned int weight = cpumask_weight(&sd->span);
		if ((sd->flags & SD_SHARE_CPUPOWER) && weight > 1) {
			power *= sd->smt_gain;
			power /= weight;
			power >>= SCHED_LOAD_SHIFT;
		}
		sd->groups->cpu_power += (unsigned int)power;
		return;
	}
	sched_group *group = child->groups;
	WARN_ON(!group);
	if (!group)
		return;
	do {
		sd->groups->cpu_power += group->cpu_power;
		group = group->next;
	} while (group != child->groups);
}

int __build_sched_domains(const cpumask *cpu_map, sched_domain_attr *attr)
{
	root_domain *rd = alloc_rootdomain();
	if (!rd) {
		printk(KERN_WARNING "Cannot alloc root domain\n");
		return -ENOMEM;
	}
	cpumask tmpmask, covered, this_map;
	int i;

	// Each CPU's chain, from the whole machine down to its hardware threads.
	for_each_cpu(i, cpu_map) {
		sched_domain *sd = &per_cpu(phys_domains, i);
		sd_init_CPU(sd);
		set_domain_attribute(sd, attr);
		cpumask_and(&sd->span, cpu_map, cpu_online_mask);
		cpu_to_phys_group(i, cpu_map, &sd->groups, &tmpmask);

		sched_domain *p = sd;
		sd = &per_cpu(core_domains, i);
		sd_init_MC(sd);
		set_domain_attribute(sd, attr);
		cpumask_and(&sd->span, cpu_map, cpu_coregroup_mask(i));
		sd->parent = p;
		p->child = sd;
		cpu_to_core_group(i, cpu_map, &sd->groups, &tmpmask);

		p = sd;
		sd = &per_cpu(cpu_domains, i);
		sd_init_SIBLING(sd);
		set_domain_attribute(sd, attr);
		cpumask_and(&sd->span, cpu_map, cpu_sibling_mask(i));
		sd->parent = p;
		p->child = sd;
		cpu_to_cpu_group(i, cpu_map, &sd->groups, &tmpmask);
	}

	// The groups of each span, built once by the span's first CPU.
	for_each_cpu(i, cpu_map) {
		cpumask_and(&this_map, cpu_sibling_mask(i), cpu_map);
		if (i == (int)cpumask_first(&this_map))
			init_sched_build_groups(&this_map, cpu_map, cpu_to_cpu_group, &covered, &tmpmask);
	}
	for_each_cpu(i, cpu_map) {
		cpumask_and(&this_map, cpu_coregroup_mask(i), cpu_map);
		if (i == (int)cpumask_first(&this_map))
			init_sched_build_groups(&this_map, cpu_map, cpu_to_core_group, &covered, &tmpmask);
	}
	cpumask_and(&this_map, cpu_map, cpu_online_mask);
	if (!cpumask_empty(&this_map))
		init_sched_build_groups(&this_map, cpu_map, cpu_to_phys_group, &covered, &tmpmask);

	for_each_cpu(i, cpu_map)
		init_sched_groups_power(i, &per_cpu(cpu_domains, i));
	for_each_cpu(i, cpu_map)
		init_sched_groups_power(i, &per_cpu(core_domains, i));
	for_each_cpu(i, cpu_map)
		init_sched_groups_power(i, &per_cpu(phys_domains, i));

	if (cpumask_empty(cpu_map)) {
		// Nothing attaches to it: it would never be freed.
		kfree(rd);
		return 0;
	}
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(&per_cpu(cpu_domains, i), rd, i);
	return 0;
}

void cpu_attach_domain(sched_domain *sd, root_domain *rd, int cpu)
{
	rq *rq = cpu_rq(cpu);
	for (sched_domain *tmp = sd; tmp;) {
		sched_domain *parent = tmp->parent;
		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
		} else {
			tmp = tmp->parent;
		}
	}
	if (sd && sd_degenerate(sd)) {
		sd = sd->parent;
		if (sd)
			sd->child = nullptr;
	}
	sched_domain_debug(sd, cpu);
	rq_attach_root(rq, rd);
	rcu_assign_pointer(rq->sd, sd);
}

void free_rootdomain(root_domain *rd)
{
	// Balancers on other CPUs may still read it until they pass a scheduling point.
	synchronize_sched();
	kfree(rd);
}

// The topology never changes after start-up.
int arch_update_cpu_topology(void) { return 0; }

void partition_sched_domains(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new)
{
	mutex_lock(&sched_domains_mutex);
	unregister_sched_domain_sysctl();
	int new_topology = arch_update_cpu_topology();
	int n = doms_new ? ndoms_new : 0;

	// Partitions that go: back to no domain and the default root domain.
	for (int i = 0; i < ndoms_cur; i++) {
		bool keep = false;
		for (int j = 0; j < n && !new_topology && !keep; j++)
			keep = cpumask_equal(&doms_cur[i], &doms_new[j]) && dattrs_equal(dattr_cur, i, dattr_new, j);
		if (!keep)
			detach_destroy_domains(&doms_cur[i]);
	}

	if (!doms_new) {
		ndoms_cur = 0;
		doms_new = &fallback_doms;
		cpumask_andnot(&doms_new[0], cpu_active_mask, &cpu_isolated_map);
		WARN_ON_ONCE(dattr_new);
	}

	for (int i = 0; i < ndoms_new; i++) {
		bool have = false;
		for (int j = 0; j < ndoms_cur && !new_topology && !have; j++)
			have = cpumask_equal(&doms_new[i], &doms_cur[j]) && dattrs_equal(dattr_new, i, dattr_cur, j);
		if (!have)
			__build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
	}

	if (doms_cur)
		free_sched_domains(doms_cur);
	kfree(dattr_cur);
	doms_cur = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = ndoms_new;

	register_sched_domain_sysctl();
	mutex_unlock(&sched_domains_mutex);
}

// Every change of the active CPUs rebuilds the whole partition.
int update_sched_domains(notifier_block *, unsigned long action, void *)
{
	switch (action) {
	case CPU_ONLINE:
	case CPU_ONLINE_FROZEN:
	case CPU_DOWN_PREPARE:
	case CPU_DOWN_PREPARE_FROZEN:
	case CPU_DOWN_FAILED:
	case CPU_DOWN_FAILED_FROZEN:
		partition_sched_domains(1, nullptr, nullptr);
		return NOTIFY_OK;
	default:
		return NOTIFY_DONE;
	}
}

void sched_init_smp(void)
{
	cpumask non_isolated_cpus;

	get_online_cpus();
	mutex_lock(&sched_domains_mutex);
	arch_update_cpu_topology();
	ndoms_cur = 1;
	doms_cur = static_cast<cpumask *>(kmalloc(sizeof(cpumask), GFP_KERNEL));
	if (!doms_cur)
		doms_cur = &fallback_doms;
	cpumask_andnot(&doms_cur[0], cpu_active_mask, &cpu_isolated_map);
	dattr_cur = nullptr;
	__build_sched_domains(&doms_cur[0], nullptr);
	register_sched_domain_sysctl();
	cpumask_andnot(&non_isolated_cpus, cpu_possible_mask, &cpu_isolated_map);
	if (cpumask_empty(&non_isolated_cpus))
		cpumask_set_cpu(smp_processor_id(), &non_isolated_cpus);
	mutex_unlock(&sched_domains_mutex);
	put_online_cpus();

	hotcpu_notifier(update_sched_domains, 0);
	hotcpu_notifier(update_runtime, 0);
	hotcpu_notifier(hotplug_hrtick, 0);

	// The start-up work runs on the CPUs that balance.
	if (set_cpus_allowed_ptr(current, &non_isolated_cpus) < 0)
		BUG();
	update_sysctl();
	init_sched_rt_class();
}

}  // extern "C"
