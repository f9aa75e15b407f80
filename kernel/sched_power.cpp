// The power-savings balancing levels under /sys/devices/system/cpu: how hard the balancer packs
// tasks onto fewer packages or cores. A change rebuilds every domain with the new flags.
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/sysdev.h>

#include <asm/processor.h>
#include <asm/smp.h>

#include "sched_internal.h"

namespace {

// Destroy everything, then build afresh with the templates' new flags.
void arch_reinit_sched_domains()
{
	get_online_cpus();
	partition_sched_domains(0, nullptr, nullptr);
	partition_sched_domains(1, nullptr, nullptr);
	put_online_cpus();
}

bool smt_capable() { return smp_num_siblings > 1; }

// Several cores in a package, and the first CPU's core group does not hold every CPU.
bool mc_capable()
{
	return boot_cpu_data.x86_max_cores > 1 && cpumask_weight(cpu_coregroup_mask(0)) != (unsigned)nr_cpu_ids;
}

ssize_t sched_power_savings_store(const char *buf, size_t count, int smt)
{
	unsigned int level = 0;
	if (sscanf(buf, "%u", &level) != 1)
		return -EINVAL;
	if (level >= POWERSAVINGS_BALANCE_LEVELS)
		return -EINVAL;
	if (smt)
		sched_smt_power_savings = level;
	else
		sched_mc_power_savings = level;
	arch_reinit_sched_domains();
	return (ssize_t)count;
}

ssize_t sched_mc_power_savings_show(sysdev_class *, char *buf) { return sprintf(buf, "%u\n", sched_mc_power_savings); }

ssize_t sched_mc_power_savings_store(sysdev_class *, const char *buf, size_t count)
{
	return sched_power_savings_store(buf, count, 0);
}

ssize_t sched_smt_power_savings_show(sysdev_class *, char *buf) { return sprintf(buf, "%u\n", sched_smt_power_savings); }

ssize_t sched_smt_power_savings_store(sysdev_class *, const char *buf, size_t count)
{
	return sched_power_savings_store(buf, count, 1);
}

SYSDEV_CLASS_ATTR(sched_mc_power_savings, 0644, sched_mc_power_savings_show, sched_mc_power_savings_store);
SYSDEV_CLASS_ATTR(sched_smt_power_savings, 0644, sched_smt_power_savings_show, sched_smt_power_savings_store);
}  // namespace

extern "C" int sched_create_sysfs_power_savings_entries(sysdev_class *cls)
{
	int err = 0;
	if (smt_capable())
		err = sysdev_class_create_file(cls, &attr_sched_smt_power_savings);
	if (!err && mc_capable())
		err = sysdev_class_create_file(cls, &attr_sched_mc_power_savings);
	return err;
}
