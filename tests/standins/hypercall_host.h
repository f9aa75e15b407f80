// The hypercall instructions on the host: each goes to the simulated hypervisor a test set up.
#pragma once

#include <functional>

// KVM's VMCALL: number and three argument words in, the host's answer out. Without a
// handler the call is unknown to the host (-1000).
using host_kvm_hypercall = std::function<long(unsigned nr, unsigned long p1, unsigned long p2, unsigned long p3)>;
void host_set_kvm_hypercall(host_kvm_hypercall handler);
