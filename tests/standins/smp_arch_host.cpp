// Host stand-in of the x86 SMP operations (see smp_arch_host.h).
#include "host_kernel.h"
#include "smp_arch_host.h"

#include <asm/smp.h>
#include <quorv/smp.h>

namespace {
host_smp_arch_state state;
void smp_arch_host_reset() { state = {}; }
HOST_RESET_HOOK(smp_arch_host_reset);
}  // namespace

host_smp_arch_state &host_smp_arch() { return state; }

extern "C" {
// The operations table for guests that replace entries in it; the calls below do not use it.
struct smp_ops smp_ops;

void smp_prepare_boot_cpu(void) {}
void smp_send_stop(void) {}
void stop_other_cpus(void) {}
void smp_send_reschedule(int cpu) { state.reschedule_ipis.push_back(cpu); }
void arch_send_call_function_single_ipi(int cpu) { state.single_ipis.push_back(cpu); }
void arch_send_call_function_ipi_mask(const cpumask *mask) { state.mask_ipis.push_back(*mask); }

int __cpu_up(unsigned int cpu)
{
	state.cpus_started.push_back((int)cpu);
	if (state.cpu_up_result == 0 && state.online_on_up)
		set_cpu_online(cpu, true);
	return state.cpu_up_result;
}

int __cpu_disable(void)
{
	int cpu = raw_smp_processor_id();
	state.cpus_disabled.push_back(cpu);
	if (state.cpu_disable_result == 0)
		set_cpu_online((unsigned int)cpu, false);
	return state.cpu_disable_result;
}

void __cpu_die(unsigned int cpu) { state.cpus_died.push_back((int)cpu); }
void play_dead(void) {}
void arch_enable_nonboot_cpus_begin(void) { state.enable_begin++; }
void arch_enable_nonboot_cpus_end(void) { state.enable_end++; }
}
