// Arbitrary command lines through the options that choose how many CPUs may exist and start
// ("possible_cpus=", "maxcpus=", "nosmp"), then the possible-CPU map over a table that listed
// any number of processors: the map is never empty, never above NR_CPUS, always holds the
// boot CPU, and nr_cpu_ids counts it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <asm/apic.h>
#include <asm/bootparam.h>
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	host_reset();
	std::vector<char> line(data + 1, data + (size < COMMAND_LINE_SIZE ? size : COMMAND_LINE_SIZE - 1));
	line.push_back('\0');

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
	return 0;
}
