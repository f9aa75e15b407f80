// The hypercall instructions on the host: each goes to the simulated hypervisor a test set up.
#pragma once

#include <cstdint>
#include <functional>

// KVM's VMCALL: number and three argument words in, the host's answer out. Without a
// handler the call is unknown to the host (-1000).
using host_kvm_hypercall = std::function<long(unsigned nr, unsigned long p1, unsigned long p2, unsigned long p3)>;
void host_set_kvm_hypercall(host_kvm_hypercall handler);

// oguest's VMCALL: number and four argument words in, the host's answer out (0 without one).
using host_oguest_hypercall =
	std::function<unsigned long(unsigned long call, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4)>;
void host_set_oguest_hypercall(host_oguest_hypercall handler);

// VMware's backdoor: the command in, the four answer registers out. Without a handler nothing
// answers and the port reads all ones.
struct host_vmware_answer {
	uint32_t eax, ebx, ecx, edx;
};
using host_vmware_backdoor = std::function<host_vmware_answer(uint32_t cmd)>;
void host_set_vmware_backdoor(host_vmware_backdoor handler);
