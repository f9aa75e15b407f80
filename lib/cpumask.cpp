// CPU-mask searches that are too large to be in line.
#include <quorv/cpumask.h>

extern "C" {

int __first_cpu(const cpumask *srcp)
{
	return (int)find_first_bit(srcp->bits, NR_CPUS);
}

// Bit n itself is skipped, so n = -1 starts at CPU 0; NR_CPUS means no later bit is set.
int __next_cpu(int n, const cpumask *srcp)
{
	return (int)find_next_bit(srcp->bits, NR_CPUS, n + 1);
}

int cpumask_next_and(int n, const cpumask *src1p, const cpumask *src2p)
{
	while ((n = (int)cpumask_next(n, src1p)) < nr_cpu_ids)
		if (cpumask_test_cpu(n, src2p))
			break;
	// A result of nr_cpu_ids or more means no CPU after n is in both masks.
	return n;
}

int cpumask_any_but(const cpumask *mask, unsigned int cpu)
{
	int i;
	for_each_cpu(i, mask)
		if ((unsigned int)i != cpu)
			break;
	return i;
}

int __any_online_cpu(const cpumask *mask)
{
	int cpu;
	for (cpu = __first_cpu(mask); cpu < NR_CPUS; cpu = __next_cpu(cpu, mask))
		if (cpu_online(cpu))
			break;
	return cpu;
}

}
