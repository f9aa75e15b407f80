// What shapes the scheduling domains besides the topology: CPUs kept out of every domain, the
// level up to which CPUs balance at wake-up and when they go idle, and the power-savings levels.
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/sprintf.h>

#include "sched_internal.h"

extern "C" {
cpumask cpu_isolated_map;
int default_relax_domain_level = -1;
unsigned int sched_mc_power_savings;
unsigned int sched_smt_power_savings;

// A CPU list; a malformed one isolates nothing.
int isolated_cpu_setup(char *str)
{
	cpumask map;
	if (cpulist_parse(str, &map) == 0)
		cpumask_copy(&cpu_isolated_map, &map);
	else
		cpumask_clear(&cpu_isolated_map);
	return 1;
}

// A number in any base; only the levels that exist are taken, and -1 (none) read as a signed
// number, not as the 0 an unsigned parse stops at, which would turn the balancing off.
int setup_relax_domain_level(char *str)
{
	long val = simple_strtol(str, nullptr, 0);
	if (val >= -1 && val < SD_LV_MAX)
		default_relax_domain_level = (int)val;
	return 1;
}
}

__setup("isolcpus=", isolated_cpu_setup);
__setup("relax_domain_level=", setup_relax_domain_level);
