// The VMware backdoor instruction (see asm/vmware.h).
#include <asm/vmware.h>

// Runs one port read with the magic, command and port preloaded, then stores the four resulting
// registers.
extern "C" void vmware_backdoor(u32 cmd, vmware_answer *out)
{
	__asm__ __volatile__("inl %%dx, %%eax"
			     : "=a"(out->eax), "=b"(out->ebx), "=c"(out->ecx), "=d"(out->edx)
			     : "0"(VMWARE_HYPERVISOR_MAGIC), "1"(0xffffffffu), "2"(cmd), "3"(VMWARE_HYPERVISOR_PORT)
			     : "memory");
}
