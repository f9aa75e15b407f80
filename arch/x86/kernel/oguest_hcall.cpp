// The oguest hypercall: VMCALL with the call number in EAX, arguments in EBX, ECX, EDX, ESI.
#include <asm/oguest.h>

extern "C" unsigned long oguest_hcall(unsigned long call, unsigned long a1, unsigned long a2, unsigned long a3,
				      unsigned long a4)
{
	__asm__ __volatile__(".byte 0x0f, 0x01, 0xc1"
			     : "+a"(call)
			     : "b"(a1), "c"(a2), "d"(a3), "S"(a4)
			     : "memory");
	return call;
}
