// Hypervisor detection on each CPU as it is identified.
#include <asm/cpufeature.h>

#include "cpu.h"

extern "C" {

void init_hypervisor(cpuinfo_x86 *c)
{
	c->x86_hyper_vendor = vmware_platform() ? X86_HYPER_VENDOR_VMWARE : X86_HYPER_VENDOR_NONE;
	if (boot_cpu_data.x86_hyper_vendor == X86_HYPER_VENDOR_VMWARE)
		vmware_set_feature_bits(c);
}

}  // extern "C"
