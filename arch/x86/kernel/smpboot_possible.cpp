// How many CPUs may exist: those the tables listed, enabled or not, or as many as
// "possible_cpus=" says, never fewer than the boot CPU nor more than NR_CPUS.
#include <asm/apic.h>
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>

extern "C" {
int setup_possible_cpus = -1;
int total_cpus;

int _setup_possible_cpus(char *str)
{
	get_option(&str, &setup_possible_cpus);
	return 0;
}

void prefill_possible_map(void)
{
	if (!num_processors)
		num_processors = 1;

	int found = (int)(num_processors + disabled_cpus);
	int possible = setup_possible_cpus == -1 ? found : setup_possible_cpus;
	// The boot CPU is always possible, whatever the option says.
	if (possible < 1)
		possible = 1;
	total_cpus = max_t(int, possible, found);

	if (possible > NR_CPUS) {
		printk(KERN_WARNING "%d Processors exceeds NR_CPUS limit of %d\n", possible, NR_CPUS);
		possible = NR_CPUS;
	}

	printk(KERN_INFO "SMP: Allowing %d CPUs, %d hotplug CPUs\n", possible,
	       max_t(int, possible - (int)num_processors, 0));

	for (int i = 0; i < possible; i++)
		set_cpu_possible(i, true);
	nr_cpu_ids = possible;
}
}

early_param("possible_cpus", _setup_possible_cpus);
