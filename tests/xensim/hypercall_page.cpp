// The hypercall page as the simulated hypervisor writes it: the guest's calls reach the
// dispatcher through the page's stand-in, but its return through Xen is a jump into the page,
// so the iret stub is real code here. The other stubs trap.
#include "xensim.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

#include "host_kernel.h"

#include <asm/processor-flags.h>
#include <asm/xen/hypercall.h>
#include <quorv/xen/interface.h>

extern "C" {
void xensim_iret_entry(void);
void xensim_iret(unsigned long *frame);
}

// From the stub, with the guest's EAX pushed above the frame it returns to: {EAX, EIP, CS,
// EFLAGS}. The host cannot enter the frame's mode (virtual-8086, the kernel's ring), so the
// return goes on at the frame's address with the frame popped and EAX and the arithmetic flags
// restored; xensim_iret rewrites the frame's words for that.
__asm__(".pushsection .text\n"
	".globl xensim_iret_entry\nxensim_iret_entry:\n"
	"\tpushl %ecx\n\tpushl %edx\n\tpushl %ebx\n"
	"\tleal 12(%esp), %eax\n"
	"\tmovl %esp, %ebx\n"
	"\tandl $-16, %esp\n"
	"\tsubl $12, %esp\n"
	"\tpushl %eax\n"
	"\tcld\n"
	"\tcall xensim_iret\n"
	"\tmovl %ebx, %esp\n"
	"\tpopl %ebx\n\tpopl %edx\n\tpopl %ecx\n"
	"\tpopl %eax\n"
	"\tpopfl\n"
	"\tleal 4(%esp), %esp\n"
	"\tret\n"
	".popsection");

// The hypercall restores the upcall mask from the frame's interrupt flag.
extern "C" void xensim_iret(unsigned long *f)
{
	constexpr unsigned long arithmetic = X86_EFLAGS_CF | X86_EFLAGS_PF | X86_EFLAGS_AF | X86_EFLAGS_ZF |
					     X86_EFLAGS_SF | X86_EFLAGS_DF | X86_EFLAGS_OF | 0x2;
	std::lock_guard<std::recursive_mutex> g(xensim::lock());
	xensim::state &s = xensim::sim();
	vcpu_info &v = xensim::vcpu_info_of(raw_smp_processor_id());
	s.calls.push_back({__HYPERVISOR_iret, {f[0], f[1], f[2], f[3], 0}, false});
	s.irets.push_back({f[0], f[1], f[2], f[3], v.evtchn_upcall_mask});
	v.evtchn_upcall_mask = (f[3] & X86_EFLAGS_IF) ? 0 : 1;
	unsigned long eip = f[1];
	f[1] = f[3] & arithmetic;
	f[3] = eip;
}

namespace xensim {

void write_hypercall_page()
{
	if (mprotect(hypercall_page, sizeof(hypercall_page), PROT_READ | PROT_WRITE | PROT_EXEC))
		abort();
	memset(hypercall_page, 0xcc, sizeof(hypercall_page));  // int3
	// pushl %eax; jmp xensim_iret_entry
	u8 *stub = hypercall_page + __HYPERVISOR_iret * XEN_HYPERCALL_STUB_SIZE;
	stub[0] = 0x50;
	stub[1] = 0xe9;
	s32 rel = (s32)((unsigned long)xensim_iret_entry - (unsigned long)(stub + 6));
	memcpy(stub + 2, &rel, sizeof(rel));
}

}  // namespace xensim
