// Host stand-in of the generic CPU take-down (see cpu_down_record_host.h).
#include "cpu_down_record_host.h"
#include "host_kernel.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>

namespace {
std::vector<unsigned int> taken_down;
void cpu_down_record_reset() { taken_down.clear(); }
HOST_RESET_HOOK(cpu_down_record_reset);
}  // namespace

std::vector<unsigned int> &host_cpus_taken_down() { return taken_down; }

extern "C" int cpu_down(unsigned int cpu)
{
	if (!cpu_online(cpu))
		return -EINVAL;
	// A CPU that is already offline never gets this far, so taking the same CPU down twice leaves
	// one entry and the second call returns -EINVAL.
	taken_down.push_back(cpu);
	set_cpu_online(cpu, false);
	return 0;
}
