// The machine-check counts /proc/interrupts shows and the count of CPUs inside the handler,
// apart from the handler so that the interrupt statistics and the NMI watchdog need nothing
// else of it.
#include <asm/mce.h>
#include <quorv/percpu.h>

#include "mce_internal.h"

extern "C" {
atomic_t mce_entry;
DEFINE_PER_CPU(unsigned, mce_exception_count);
DEFINE_PER_CPU(unsigned, mce_poll_count);

unsigned int mce_exception_count_of(unsigned int cpu) { return per_cpu(mce_exception_count, cpu); }
unsigned int mce_poll_count_of(unsigned int cpu) { return per_cpu(mce_poll_count, cpu); }
}
