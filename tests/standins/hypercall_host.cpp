// Hypercalls handed to the test's simulated hypervisor (see hypercall_host.h).
#include "host_kernel.h"
#include "hypercall_host.h"

#include <asm/kvm_para.h>

namespace {
host_kvm_hypercall kvm_handler;

void hypercall_reset() { kvm_handler = nullptr; }
HOST_RESET_HOOK(hypercall_reset);
}

void host_set_kvm_hypercall(host_kvm_hypercall handler) { kvm_handler = std::move(handler); }

extern "C" long kvm_hypercall3(unsigned int nr, unsigned long p1, unsigned long p2, unsigned long p3)
{
	return kvm_handler ? kvm_handler(nr, p1, p2, p3) : -1000;
}
