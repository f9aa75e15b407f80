// Host stand-in of the x86 SMP operations: bringing a CPU up answers what the test asks
// (and may mark it online, as a started CPU does), and the cross-CPU call IPIs are recorded.
#pragma once

#include <vector>

#include <quorv/cpumask.h>

struct host_smp_arch_state {
	int cpu_up_result = -38;        // -ENOSYS, as while no CPU can be started
	bool online_on_up = false;      // a successful start marks the CPU online
	std::vector<int> cpus_started;
	int cpu_disable_result = 0;     // a success marks the dying CPU offline
	std::vector<int> cpus_disabled; // the CPUs __cpu_disable ran on
	std::vector<int> cpus_died;     // the CPUs __cpu_die waited for
	int enable_begin = 0, enable_end = 0;  // arch_enable_nonboot_cpus_begin/end calls
	std::vector<int> reschedule_ipis; // targets of reschedule IPIs
	std::vector<int> single_ipis;   // targets of call-function-single IPIs
	std::vector<cpumask> mask_ipis; // targets of call-function IPIs
};

host_smp_arch_state &host_smp_arch();
