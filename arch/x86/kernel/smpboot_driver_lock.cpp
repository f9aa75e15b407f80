// Writers of the CPU online files, one at a time; the probe and release writes this machine
// does not take.
#include <asm/smp.h>
#include <quorv/mutex.h>

extern "C" {
DEFINE_MUTEX(x86_cpu_hotplug_driver_mutex);

void cpu_hotplug_driver_lock(void) { mutex_lock(&x86_cpu_hotplug_driver_mutex); }
void cpu_hotplug_driver_unlock(void) { mutex_unlock(&x86_cpu_hotplug_driver_mutex); }

// Processors are found in the firmware tables, never named by user space.
ssize_t arch_cpu_probe(const char *, size_t) { return -1; }
ssize_t arch_cpu_release(const char *, size_t) { return -1; }
}
