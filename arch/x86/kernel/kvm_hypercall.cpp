// The KVM hypercall: VMCALL with the call number in EAX, arguments in EBX, ECX and EDX.
#include <asm/kvm_para.h>

extern "C" long kvm_hypercall3(unsigned int nr, unsigned long p1, unsigned long p2, unsigned long p3)
{
	long ret;
	__asm__ __volatile__(".byte 0x0f, 0x01, 0xc1" : "=a"(ret) : "a"(nr), "b"(p1), "c"(p2), "d"(p3) : "memory");
	return ret;
}
