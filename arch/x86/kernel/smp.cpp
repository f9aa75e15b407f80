// SMP operations (placeholder until the other CPUs are brought up).
#include <quorv/smp.h>

extern "C" {
void smp_prepare_boot_cpu(void) {}
void arch_disable_smp_support(void) {}
void smp_send_stop(void) {}
void stop_other_cpus(void) {}
}
