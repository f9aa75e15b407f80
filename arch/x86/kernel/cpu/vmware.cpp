// The VMware hypervisor: detected by its CPUID signature, and asked through its I/O-port
// backdoor for the TSC frequency.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/vmware.h>
#include <asm/x86_init.h>
#include <quorv/dmi.h>
#include <quorv/printk.h>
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

// The TSC frequency the hypervisor reports; 0 when it reports none or one above 2^32 kHz.
unsigned long vmware_get_tsc_khz(void)
{
	vmware_answer a;
	vmware_backdoor(VMWARE_CMD_GETHZ, &a);
	if (a.ebx == 0xffffffffu)
		return 0;
	u64 khz = (((u64)a.ebx << 32) | a.eax) / 1000;
	return khz >> 32 ? 0 : (unsigned long)khz;
}

// The hypervisor knows the TSC rate: take it instead of measuring it.
void vmware_platform_setup(void)
{
	if (vmware_get_tsc_khz())
		x86_platform.calibrate_tsc = vmware_get_tsc_khz;
	else
		printk(KERN_WARNING "Failed to get TSC freq from the hypervisor\n");
}

void vmware_set_feature_bits(cpuinfo_x86 *c)
{
	set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_TSC_RELIABLE);
}

}  // extern "C"
