// A simulated KVM host, written from the guest interface alone: the CPUID signature and
// feature bits, the clock MSRs with the time records it fills in guest memory, the
// wall-clock record, and a recorder of the MMU-operation hypercall.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorv/pvclock.h>

class kvm_sim_host {
public:
	struct mmu_op {
		uint32_t op;
		uint64_t phys;  // pte_phys or pt_phys
		uint64_t val;   // pte_val
	};

	// Announces KVM (or another signature) with the given feature bits; without msrs, writes
	// to the clock MSRs fault.
	explicit kvm_sim_host(uint32_t features, const char *signature = "KVMKVMKVM\0\0\0", bool msrs = true);
	~kvm_sim_host();

	// The record the guest last enabled through MSR 0x12, or nullptr.
	pvclock_vcpu_time_info *time_record() const;
	// Every value written to MSR 0x12, in order.
	const std::vector<uint64_t> &system_time_writes() const { return msr_writes_; }
	// Rewrites a record as the host does: version odd, fields, version even again.
	static void update(pvclock_vcpu_time_info *rec, uint64_t tsc, uint64_t system_time, uint32_t mul,
			   int8_t shift);
	// What the host writes into each record the guest enables, at once (nothing by default).
	void set_clock(uint64_t tsc, uint64_t system_time, uint32_t mul, int8_t shift);
	// Wall-clock time at system time 0, written when the guest names its record.
	void set_boot_wallclock(uint32_t sec, uint32_t nsec);

	// The MMU operations received, the byte count of each hypercall, and how many bytes the
	// host takes per call at most (0: all, whole records only).
	const std::vector<mmu_op> &mmu_ops() const { return ops_; }
	const std::vector<unsigned> &mmu_calls() const { return calls_; }
	void limit_per_call(unsigned bytes) { limit_ = bytes; }
	// The next hypercall answers this instead of consuming anything.
	void answer_once(long value) { forced_ = value, forced_set_ = true; }

private:
	long hypercall(unsigned nr, unsigned long len, unsigned long lo, unsigned long hi);
	static void on_msr(uint32_t msr, uint64_t value);

	std::vector<uint64_t> msr_writes_;
	std::vector<mmu_op> ops_;
	std::vector<unsigned> calls_;
	uint32_t wall_sec_ = 0, wall_nsec_ = 0;
	bool clock_set_ = false;
	uint64_t clock_tsc_ = 0, clock_ns_ = 0;
	uint32_t clock_mul_ = 0;
	int8_t clock_shift_ = 0;
	unsigned limit_ = 0;
	long forced_ = 0;
	bool forced_set_ = false;
};
