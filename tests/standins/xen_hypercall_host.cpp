// The hypercall page in host programs: no hypervisor fills it, so a hypercall goes to the
// simulated one of tests/xensim, which the program links.
#include <asm/xen/hypercall.h>

#include "../xensim/xensim.h"

extern "C" {
__attribute__((aligned(4096))) u8 hypercall_page[4096];
// The vDSO images as far as the start of day touches them (the image build finds the note
// mask word's offset in the real ones).
__attribute__((aligned(4096))) char vdso32_int80_start[4096], vdso32_sysenter_start[4096];
extern const u32 VDSO32_NOTE_MASK = 0x150;

long xen_hypercall_host(unsigned int op, unsigned long a1, unsigned long a2, unsigned long a3,
			unsigned long a4, unsigned long a5)
{
	return xensim::hypercall(op, a1, a2, a3, a4, a5);
}
}
