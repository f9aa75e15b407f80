// Hypervisor detection: which hypervisor the machine runs under, per CPU and once for the
// platform.
#include <asm/cpufeature.h>

#include "cpu.h"

extern "C" {

void init_hypervisor(cpuinfo_x86 *c)
{
	c->x86_hyper_vendor = vmware_platform() ? X86_HYPER_VENDOR_VMWARE : X86_HYPER_VENDOR_NONE;
	if (boot_cpu_data.x86_hyper_vendor == X86_HYPER_VENDOR_VMWARE)
		vmware_set_feature_bits(c);
}

void init_hypervisor_platform(void)
{
	init_hypervisor(&boot_cpu_data);
	if (boot_cpu_data.x86_hyper_vendor == X86_HYPER_VENDOR_VMWARE)
		vmware_platform_setup();
}

}  // extern "C"
