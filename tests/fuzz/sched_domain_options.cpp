// Arbitrary values of "isolcpus=" and "relax_domain_level=": the isolated set is a CPU list
// that prints and parses back to itself (or nothing), and the relax level one that exists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_kernel.h"

#include "../../kernel/sched_internal.h"

#include <quorv/bug.h>
#include <quorv/cpumask.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	std::vector<char> value(data + 1, data + size);
	value.push_back('\0');

	if (data[0] % 2 == 0) {
		cpumask_setall(&cpu_isolated_map);
		BUG_ON(isolated_cpu_setup(value.data()) != 1);
		char text[128];
		cpulist_scnprintf(text, sizeof(text), &cpu_isolated_map);
		cpumask again;
		BUG_ON(text[0] && cpulist_parse(text, &again) != 0);
		BUG_ON(text[0] && !cpumask_equal(&again, &cpu_isolated_map));
	} else {
		default_relax_domain_level = -1;
		BUG_ON(setup_relax_domain_level(value.data()) != 1);
		BUG_ON(default_relax_domain_level < -1 || default_relax_domain_level >= SD_LV_MAX);
	}
	return 0;
}
