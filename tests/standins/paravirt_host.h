// The host versions of the privileged operations behind the paravirt tables: a simulated
// processor that tests can set up and inspect.
#pragma once

#include <cstdint>
#include <vector>

#include <asm/desc_defs.h>

struct host_cpu_state {
	unsigned long cr0, cr2, cr3, cr4;
	unsigned long debugreg[8];
	desc_ptr gdtr, idtr;
	unsigned long tr;             // task register selector
	unsigned short ldt_selector;
	unsigned long iopl_bits;      // flag bits 12-13 as last set
	int halts, safe_halts, wbinvds, clts_count, io_delays;
	std::vector<unsigned long> cr3_writes, cr4_writes, flushed_pages;
	int flushes_others;
};

// The simulated processor; reset to power-on values (CR4 0, no MSRs, no CPUID leaves).
host_cpu_state &host_cpu();
void host_cpu_reset();

// MSRs that exist; reading or writing any other one fails as the processor would (-EIO).
void host_msr_set(uint32_t msr, uint64_t value);
bool host_msr_get(uint32_t msr, uint64_t *value);
// CPUID answers for a leaf and sub-leaf; unknown leaves answer zeros.
void host_cpuid_set(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
		    uint32_t edx);

// Called after every successful write of msr (a simulated device behind it); one per MSR.
void host_msr_on_write(uint32_t msr, void (*fn)(uint32_t msr, uint64_t value));
// The TSC: the next read returns value + step, each later one step more (step 1000 at reset).
void host_tsc_set(uint64_t value, uint64_t step);

// Page-aligned memory standing in for page-table pages.
void *host_pgtable_memory();
size_t host_pgtable_bytes();

// This thread's interrupt flag as the host save_fl sees it.
unsigned long host_eflags_value();
