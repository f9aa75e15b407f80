// VMware's TSC rate, asked through the backdoor, in place of a measurement.
#include <asm/vmware.h>
#include <asm/x86_init.h>
#include <quorv/printk.h>

extern "C" {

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

}  // extern "C"
