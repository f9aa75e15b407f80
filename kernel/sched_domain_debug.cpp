// The print of the domains a CPU attaches to, a line per level with its groups, and the
// consistency errors of a bad tree.
#include <quorv/cpumask.h>
#include <quorv/printk.h>

#include "sched_internal.h"

extern "C" {
// One level of the attach print; non-zero ends the walk.
int sched_domain_debug_one(sched_domain *sd, int cpu, int level, cpumask *groupmask)
{
	char str[256];
	sched_group *group = sd->groups;
	cpulist_scnprintf(str, sizeof(str), &sd->span);
	// Collects the CPUs of the groups accepted so far, so it must start empty at this level: the
	// overlap test in the loop and both span checks at the end read it.
	cpumask_clear(groupmask);
	printk(KERN_DEBUG "%*s domain %d: ", level, "", level);
	if (!(sd->flags & SD_LOAD_BALANCE)) {
		printk("does not load-balance\n");
		if (sd->parent)
			printk(KERN_ERR "ERROR: !SD_LOAD_BALANCE domain has parent");
		return -1;
	}
	printk(KERN_CONT "span %s level %s\n", str, sd->name);
	if (!cpumask_test_cpu(cpu, &sd->span))
		printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
	if (!group || !cpumask_test_cpu(cpu, &group->cpumask))
		printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);

	printk(KERN_DEBUG "%*s groups:", level + 1, "");
	// The groups form a ring, so the walk ends on returning to the first one. The null test sits
	// inside the loop to cover both an empty domain and a ring that breaks off midway.
	do {
		if (!group) {
			printk("\n");
			printk(KERN_ERR "ERROR: group is NULL\n");
			break;
		}
		const char *err = nullptr;
		if (!group->cpu_power)
			err = "domain->cpu_power not set";
		else if (cpumask_empty(&group->cpumask))
			err = "empty group";
		else if (cpumask_intersects(groupmask, &group->cpumask))
			err = "repeated CPUs";
		if (err) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: %s\n", err);
			// Leaving here keeps the faulty group out of the mask, so one fault can also trigger
			// the span message below: with span 0-3 and groups 0-1 and 1-2, "repeated CPUs" is
			// followed by the complaint that the groups don't span the domain.
			break;
		}
		cpumask_or(groupmask, groupmask, &group->cpumask);
		cpulist_scnprintf(str, sizeof(str), &group->cpumask);
		printk(KERN_CONT " %s", str);
		if (group->cpu_power != SCHED_LOAD_SCALE)
			printk(KERN_CONT " (cpu_power = %d)", group->cpu_power);
		group = group->next;
	} while (group != sd->groups);
	printk(KERN_CONT "\n");

	if (!cpumask_equal(&sd->span, groupmask))
		printk(KERN_ERR "ERROR: groups don't span domain->span\n");
	if (sd->parent && !cpumask_subset(groupmask, &sd->parent->span))
		printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
	return 0;
}

// Climbs from the CPU's lowest domain to the top, one indent per level. The single mask can be
// shared because the callee clears it on entry.
void sched_domain_debug(sched_domain *sd, int cpu)
{
	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}
	printk(KERN_DEBUG "CPU%d attaching sched-domain:\n", cpu);
	cpumask groupmask;
	for (int level = 0; sd; level++, sd = sd->parent)
		if (sched_domain_debug_one(sd, cpu, level, &groupmask))
			break;
}
}
