// SMP operations (placeholder until the other CPUs are brought up; the boot CPU's preparation
// is the native one until the operation table exists).
#include <asm/smp.h>
#include <quorv/smp.h>

extern "C" {
void smp_prepare_boot_cpu(void) { native_smp_prepare_boot_cpu(); }
void smp_send_stop(void) {}
void stop_other_cpus(void) {}
}
