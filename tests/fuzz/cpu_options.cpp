// Arbitrary values of the options that choose how many CPUs may exist and start
// ("possible_cpus=", "maxcpus=", "nosmp"), then the possible-CPU map over a table that listed
// any number of processors: the map is never empty, never above NR_CPUS, always holds the
// boot CPU, and nr_cpu_ids counts it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include <asm/apic.h>
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>

namespace {
// One option's value: no blank or quote, so that it cannot start another option.
std::string value(const uint8_t *p, size_t n)
{
	std::string v;
	for (size_t i = 0; i < n && p[i]; i++)
		if (p[i] > ' ' && p[i] != '"' && p[i] < 0x7f)
			v.push_back((char)p[i]);
	return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	host_reset();
	size_t half = (size - 2) / 2;
	std::string line = "possible_cpus=" + value(data + 2, half) + " maxcpus=" + value(data + 2 + half, size - 2 - half);
	if (data[1] & 1)
		line += " nosmp";

	setup_possible_cpus = -1;
	setup_max_cpus = NR_CPUS;
	num_processors = data[0] % 64;
	disabled_cpus = data[0] / 64;
	init_cpu_possible(cpumask_of(0));
	parse_early_options(line.data());
	prefill_possible_map();

	int possible = (int)num_possible_cpus();
	if (nr_cpu_ids < 1 || nr_cpu_ids > NR_CPUS || possible != nr_cpu_ids || !cpu_possible(0))
		__builtin_trap();
	if ((data[1] & 1) && setup_max_cpus != 0)
		__builtin_trap();
	return 0;
}
