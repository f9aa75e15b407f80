// The VMware backdoor: a 32-bit IN from the hypervisor's port with the magic in EAX, all ones
// in EBX and the command in ECX. The hypervisor answers in the four registers; where nothing
// answers, the port reads all ones.
#pragma once

#include <quorv/types.h>

#define VMWARE_HYPERVISOR_MAGIC 0x564d5868
#define VMWARE_HYPERVISOR_PORT 0x5658
#define VMWARE_CMD_GETVERSION 10
#define VMWARE_CMD_GETHZ 45

struct vmware_answer {
	u32 eax, ebx, ecx, edx;
};

extern "C" {
void vmware_backdoor(u32 cmd, vmware_answer *out);

int vmware_platform(void);
void vmware_platform_setup(void);
unsigned long vmware_get_tsc_khz(void);
}
