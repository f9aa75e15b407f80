// The hypervisor's one-time platform set-up at boot. Apart from the per-CPU detection, so
// that identifying a CPU does not reach the platform hooks.
#include <asm/cpufeature.h>

#include "cpu.h"

extern "C" {

void init_hypervisor_platform(void)
{
	init_hypervisor(&boot_cpu_data);
	if (boot_cpu_data.x86_hyper_vendor == X86_HYPER_VENDOR_VMWARE)
		vmware_platform_setup();
}

}  // extern "C"
