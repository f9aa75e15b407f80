// SMP operations (placeholder until the other CPUs are brought up; the boot CPU's preparation
// is the native one until the operation table exists).
#include <asm/smp.h>
#include <quorv/errno.h>
#include <quorv/smp.h>

extern "C" {
void smp_prepare_boot_cpu(void) { native_smp_prepare_boot_cpu(); }
void smp_prepare_cpus(unsigned int max_cpus) { native_smp_prepare_cpus(max_cpus); }
void smp_cpus_done(unsigned int max_cpus) { native_smp_cpus_done(max_cpus); }
void smp_send_stop(void) {}
void stop_other_cpus(void) {}

// No other CPU runs, so there is no one to interrupt.
void arch_send_call_function_single_ipi(int) {}
void arch_send_call_function_ipi_mask(const cpumask *) {}

int __cpu_up(unsigned int)
{
	// Starting another processor (trampoline, INIT and STARTUP IPIs) is not built yet.
	return -ENOSYS;
}
}
