// The KVM guest interface: the hypervisor's identification and features in CPUID, the clock
// MSRs and the MMU-operation hypercall with its record formats.
#pragma once

#include <asm/cpuid.h>
#include <quorv/string.h>
#include <quorv/types.h>

#define KVM_CPUID_SIGNATURE 0x40000000
#define KVM_CPUID_FEATURES 0x40000001

#define KVM_FEATURE_CLOCKSOURCE 0
#define KVM_FEATURE_NOP_IO_DELAY 1
#define KVM_FEATURE_MMU_OP 2

#define MSR_KVM_WALL_CLOCK 0x11
#define MSR_KVM_SYSTEM_TIME 0x12

#define KVM_HC_MMU_OP 2

#define KVM_MMU_OP_WRITE_PTE 1
#define KVM_MMU_OP_FLUSH_TLB 2
#define KVM_MMU_OP_RELEASE_PT 3

// The bytes of MMU records one hypercall takes in a lazy section.
#define MMU_QUEUE_SIZE 1024

extern "C" {
struct kvm_mmu_op_header {
	u32 op;
	u32 pad;
} __attribute__((packed));

struct kvm_mmu_op_write_pte {
	kvm_mmu_op_header header;
	u64 pte_phys;
	u64 pte_val;
} __attribute__((packed));
static_assert(sizeof(kvm_mmu_op_write_pte) == 24);

struct kvm_mmu_op_flush_tlb {
	kvm_mmu_op_header header;
} __attribute__((packed));
static_assert(sizeof(kvm_mmu_op_flush_tlb) == 8);

struct kvm_mmu_op_release_pt {
	kvm_mmu_op_header header;
	u64 pt_phys;
} __attribute__((packed));
static_assert(sizeof(kvm_mmu_op_release_pt) == 16);

// VMCALL with the number in EAX and up to three arguments in EBX, ECX, EDX; the host's answer.
long kvm_hypercall3(unsigned int nr, unsigned long p1, unsigned long p2, unsigned long p3);

void kvmclock_init(void);
void kvm_guest_init(void);
extern int kvmclock;
}

// Running under KVM: its signature in the hypervisor leaf.
inline bool kvm_para_available(void)
{
	unsigned int eax, sig[3];
	cpuid(KVM_CPUID_SIGNATURE, &eax, &sig[0], &sig[1], &sig[2]);
	return !memcmp(sig, "KVMKVMKVM\0\0\0", 12);
}

inline unsigned int kvm_arch_para_features(void) { return cpuid_eax(KVM_CPUID_FEATURES); }

inline bool kvm_para_has_feature(unsigned int feature)
{
	return kvm_arch_para_features() & (1U << feature);
}
