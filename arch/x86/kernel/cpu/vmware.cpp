// The VMware hypervisor, detected by its CPUID signature or, without the hypervisor bit, by
// the firmware's serial number and its I/O-port backdoor.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/vmware.h>
#include <quorv/dmi.h>
#include <quorv/string.h>

#include "cpu.h"

extern "C" {

// With the hypervisor bit the CPUID signature decides. Without it, a DMI serial number that
// names VMware sends the backdoor a version request, which only the hypervisor answers.
int vmware_platform(void)
{
	if (cpu_has_hypervisor) {
		u32 eax, hyper_vendor_id[3];
		cpuid(0x40000000, &eax, &hyper_vendor_id[0], &hyper_vendor_id[1], &hyper_vendor_id[2]);
		return !memcmp("VMwareVMware", hyper_vendor_id, 12);
	}
	if (!dmi_available || !dmi_name_in_serial("VMware"))
		return 0;
	vmware_answer a;
	vmware_backdoor(VMWARE_CMD_GETVERSION, &a);
	return a.eax != 0xffffffffu && a.ebx == VMWARE_HYPERVISOR_MAGIC;
}

void vmware_set_feature_bits(cpuinfo_x86 *c)
{
	set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_TSC_RELIABLE);
}

}  // extern "C"
