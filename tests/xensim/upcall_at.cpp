// An event that arrives between two given instructions of the guest: the guest thread runs
// with the trap flag set, each step traps, and when the next instruction is the armed one the
// port is raised. With events unmasked the simulator enters the registered event callback as
// Xen does: the interrupted address, the guest kernel's code segment (ring 1) and the flags
// pushed on the guest's stack, events masked.
#include "xensim.h"

#include <csignal>
#include <cstdlib>
#include <ucontext.h>

#include "host_kernel.h"

#include <asm/processor-flags.h>
#include <quorv/xen/interface.h>

namespace xensim {
namespace {

alignas(16) char trap_stack[64 * 1024];

const callback_reg *event_callback()
{
	for (const callback_reg &c : sim().callbacks)
		if (c.type == CALLBACKTYPE_event)
			return &c;
	return nullptr;
}

void on_step(int, siginfo_t *, void *context)
{
	greg_t *g = ((ucontext_t *)context)->uc_mcontext.gregs;
	state &s = sim();
	if (!s.upcall_eip || (unsigned long)g[REG_EIP] != s.upcall_eip)
		return;
	s.upcall_eip = 0;
	g[REG_EFL] &= ~(greg_t)X86_EFLAGS_TF;
	xensim::raise(s.upcall_port);
	s.upcall_due = false;
	vcpu_info &v = vcpu_info_of(raw_smp_processor_id());
	const callback_reg *cb = event_callback();
	if (!cb || v.evtchn_upcall_mask || !v.evtchn_upcall_pending)
		return;
	auto *sp = (unsigned long *)g[REG_ESP] - 3;
	sp[0] = (unsigned long)g[REG_EIP];
	sp[1] = cb->cs | 1;
	sp[2] = (unsigned long)g[REG_EFL] | X86_EFLAGS_IF;
	v.evtchn_upcall_mask = 1;
	g[REG_ESP] = (greg_t)sp;
	g[REG_EIP] = (greg_t)cb->address;
	s.upcalls_at.push_back(sp[0]);
}

}  // namespace

void upcall_at(unsigned long eip, uint32_t port)
{
	stack_t ss = {};
	ss.ss_sp = trap_stack;
	ss.ss_size = sizeof(trap_stack);
	struct sigaction sa = {};
	sa.sa_sigaction = on_step;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	if (sigaltstack(&ss, nullptr) || sigaction(SIGTRAP, &sa, nullptr))
		abort();
	sim().upcall_eip = eip;
	sim().upcall_port = port;
}

}  // namespace xensim
