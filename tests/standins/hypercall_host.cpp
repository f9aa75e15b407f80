// Hypercalls handed to the test's simulated hypervisor (see hypercall_host.h).
#include "host_kernel.h"
#include "hypercall_host.h"

#include <asm/kvm_para.h>
#include <asm/oguest.h>
#include <asm/vmware.h>

namespace {
host_kvm_hypercall kvm_handler;
host_oguest_hypercall oguest_handler;
host_vmware_backdoor vmware_handler;

void hypercall_reset()
{
	// A handler may capture a test's local variables, so none is kept past a reset.
	kvm_handler = nullptr;
	oguest_handler = nullptr;
	vmware_handler = nullptr;
}
HOST_RESET_HOOK(hypercall_reset);
}

// Replaces the earlier handler; an empty one brings back the -1000 answer.
void host_set_kvm_hypercall(host_kvm_hypercall handler) { kvm_handler = std::move(handler); }

extern "C" long kvm_hypercall3(unsigned int nr, unsigned long p1, unsigned long p2, unsigned long p3)
{
	// Calling an empty std::function throws, so its presence is tested first.
	return kvm_handler ? kvm_handler(nr, p1, p2, p3) : -1000;
}

void host_set_oguest_hypercall(host_oguest_hypercall handler) { oguest_handler = std::move(handler); }

extern "C" unsigned long oguest_hcall(unsigned long call, unsigned long a1, unsigned long a2, unsigned long a3,
				      unsigned long a4)
{
	return oguest_handler ? oguest_handler(call, a1, a2, a3, a4) : 0;
}

void host_set_vmware_backdoor(host_vmware_backdoor handler) { vmware_handler = std::move(handler); }

extern "C" void vmware_backdoor(u32 cmd, vmware_answer *out)
{
	// The test's answer type and the kernel's are separate structures, so the registers are
	// carried over one by one, in the order eax, ebx, ecx, edx.
	host_vmware_answer a = vmware_handler ? vmware_handler(cmd) : host_vmware_answer{~0u, ~0u, ~0u, ~0u};
	*out = {a.eax, a.ebx, a.ecx, a.edx};
}
