// Writers of the CPU online files, one at a time.
#include <asm/smp.h>
#include <quorv/mutex.h>

extern "C" {
DEFINE_MUTEX(x86_cpu_hotplug_driver_mutex);

void cpu_hotplug_driver_lock(void) { mutex_lock(&x86_cpu_hotplug_driver_mutex); }
void cpu_hotplug_driver_unlock(void) { mutex_unlock(&x86_cpu_hotplug_driver_mutex); }
}
