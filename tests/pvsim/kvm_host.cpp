// The simulated KVM host (see kvm_host.h). Guest physical addresses are the guest's own __pa
// values, turned back into host pointers with __va.
#include "kvm_host.h"

#include <cstring>

#include "hypercall_host.h"
#include "paravirt_host.h"

#include <asm/kvm_para.h>
#include <asm/page_types.h>

namespace {
kvm_sim_host *current_host;

uint32_t word(const char *sig, int i)
{
	uint32_t w;
	memcpy(&w, sig + 4 * i, 4);
	return w;
}

template <typename T>
T guest_read(const uint8_t *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

void store(uint32_t *p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
}

kvm_sim_host::kvm_sim_host(uint32_t features, const char *signature, bool msrs)
{
	current_host = this;
	host_cpuid_set(KVM_CPUID_SIGNATURE, 0, 0, word(signature, 0), word(signature, 1), word(signature, 2));
	host_cpuid_set(KVM_CPUID_FEATURES, 0, features, 0, 0, 0);
	if (msrs) {
		host_msr_set(MSR_KVM_WALL_CLOCK, 0);
		host_msr_set(MSR_KVM_SYSTEM_TIME, 0);
		host_msr_on_write(MSR_KVM_WALL_CLOCK, on_msr);
		host_msr_on_write(MSR_KVM_SYSTEM_TIME, on_msr);
	}
	host_set_kvm_hypercall([this](unsigned nr, unsigned long a, unsigned long b, unsigned long c) {
		return hypercall(nr, a, b, c);
	});
}

kvm_sim_host::~kvm_sim_host()
{
	host_set_kvm_hypercall(nullptr);
	current_host = nullptr;
}

pvclock_vcpu_time_info *kvm_sim_host::time_record() const
{
	if (msr_writes_.empty() || !(msr_writes_.back() & 1))
		return nullptr;
	return (pvclock_vcpu_time_info *)__va((unsigned long)(msr_writes_.back() & ~1ULL));
}

void kvm_sim_host::update(pvclock_vcpu_time_info *rec, uint64_t tsc, uint64_t system_time, uint32_t mul,
			  int8_t shift)
{
	store(&rec->version, rec->version + 1);
	rec->tsc_timestamp = tsc;
	rec->system_time = system_time;
	rec->tsc_to_system_mul = mul;
	rec->tsc_shift = shift;
	store(&rec->version, rec->version + 1);
}

void kvm_sim_host::set_clock(uint64_t tsc, uint64_t system_time, uint32_t mul, int8_t shift)
{
	clock_set_ = true;
	clock_tsc_ = tsc;
	clock_ns_ = system_time;
	clock_mul_ = mul;
	clock_shift_ = shift;
}

void kvm_sim_host::set_boot_wallclock(uint32_t sec, uint32_t nsec)
{
	wall_sec_ = sec;
	wall_nsec_ = nsec;
}

void kvm_sim_host::on_msr(uint32_t msr, uint64_t value)
{
	kvm_sim_host *h = current_host;
	if (!h)
		return;
	if (msr == MSR_KVM_SYSTEM_TIME) {
		h->msr_writes_.push_back(value);
		if (h->clock_set_ && h->time_record())
			update(h->time_record(), h->clock_tsc_, h->clock_ns_, h->clock_mul_, h->clock_shift_);
		return;
	}
	auto *wall = (pvclock_wall_clock *)__va((unsigned long)value);
	store(&wall->version, wall->version + 1);
	wall->sec = h->wall_sec_;
	wall->nsec = h->wall_nsec_;
	store(&wall->version, wall->version + 1);
}

// Whole records only, up to the per-call limit; an unknown operation ends the call there.
long kvm_sim_host::hypercall(unsigned nr, unsigned long len, unsigned long lo, unsigned long hi)
{
	if (nr != KVM_HC_MMU_OP || hi)
		return -1000;
	calls_.push_back((unsigned)len);
	if (forced_set_) {
		forced_set_ = false;
		return forced_;
	}
	const uint8_t *p = (const uint8_t *)__va(lo);
	unsigned long done = 0;
	while (done + sizeof(kvm_mmu_op_header) <= len) {
		uint32_t op = guest_read<uint32_t>(p + done);
		unsigned size = op == KVM_MMU_OP_WRITE_PTE ? 24 : op == KVM_MMU_OP_FLUSH_TLB ? 8 :
			      op == KVM_MMU_OP_RELEASE_PT ? 16 : 0;
		if (!size || done + size > len || (limit_ && done + size > limit_))
			break;
		mmu_op rec = {op, 0, 0};
		if (size >= 16)
			rec.phys = guest_read<uint64_t>(p + done + 8);
		if (size == 24)
			rec.val = guest_read<uint64_t>(p + done + 16);
		ops_.push_back(rec);
		done += size;
	}
	return (long)done;
}
