// The hypercall page in host programs: no hypervisor fills it, so a hypercall goes to the
// simulated one of tests/xensim, which the program links.
#include <asm/xen/hypercall.h>

#include "../xensim/xensim.h"

extern "C" {
__attribute__((aligned(4096))) u8 hypercall_page[4096];

long xen_hypercall_host(unsigned int op, unsigned long a1, unsigned long a2, unsigned long a3,
			unsigned long a4, unsigned long a5)
{
	return xensim::hypercall(op, a1, a2, a3, a4, a5);
}
}
