// Model-specific registers and the time-stamp counter, read and written through the paravirt
// table. The _safe forms return 0 or -EIO where the processor refuses the access.
#pragma once

#include <asm/paravirt.h>

#define MSR_IA32_TSC 0x00000010
#define MSR_IA32_APICBASE 0x0000001b
#define MSR_IA32_SYSENTER_CS 0x00000174
#define MSR_IA32_SYSENTER_ESP 0x00000175
#define MSR_IA32_SYSENTER_EIP 0x00000176
#define MSR_IA32_THERM_INTERRUPT 0x0000019b
#define MSR_IA32_THERM_STATUS 0x0000019c
#define MSR_THERM2_CTL 0x0000019d
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define MSR_IA32_DEBUGCTLMSR 0x000001d9
#define MSR_IA32_CR_PAT 0x00000277
#define MSR_EFER 0xc0000080
#define MSR_TSC_AUX 0xc0000103

#define rdmsr(msr, val1, val2)                                  \
	do {                                                    \
		int _err;                                       \
		u64 _v = paravirt_read_msr(msr, &_err);         \
		(val1) = (u32)_v;                               \
		(val2) = (u32)(_v >> 32);                       \
	} while (0)
#define wrmsr(msr, val1, val2) ((void)paravirt_write_msr(msr, val1, val2))
#define rdmsrl(msr, val)                                        \
	do {                                                    \
		int _err;                                       \
		(val) = paravirt_read_msr(msr, &_err);          \
	} while (0)
#define wrmsrl(msr, val) wrmsr(msr, (u32)((u64)(val)), (u32)((u64)(val) >> 32))

#define wrmsr_safe(msr, a, b) paravirt_write_msr(msr, a, b)
#define rdmsr_safe(msr, a, b) ({                                \
	int _err;                                               \
	u64 _v = paravirt_read_msr(msr, &_err);                 \
	*(a) = (u32)_v;                                         \
	*(b) = (u32)(_v >> 32);                                 \
	_err;                                                   \
})
#define checking_wrmsrl(msr, val) wrmsr_safe(msr, (u32)(u64)(val), (u32)((u64)(val) >> 32))

inline int rdmsrl_safe(unsigned msr, unsigned long long *p)
{
	int err;
	*p = paravirt_read_msr(msr, &err);
	return err;
}

// The register-set forms: regs holds EAX, ECX, EDX, EBX, (unused), EBP, ESI, EDI.
inline int rdmsr_safe_regs(u32 *regs) { return (int)PVOP_CALL(pv_cpu_ops.rdmsr_regs, regs); }
inline int wrmsr_safe_regs(u32 *regs) { return (int)PVOP_CALL(pv_cpu_ops.wrmsr_regs, regs); }

#define rdtscl(low) ((low) = (u32)paravirt_read_tsc())
#define rdtscll(val) ((val) = paravirt_read_tsc())
#define rdpmc(counter, low, high)                               \
	do {                                                    \
		u64 _v = paravirt_read_pmc(counter);            \
		(low) = (u32)_v;                                \
		(high) = (u32)(_v >> 32);                       \
	} while (0)
#define rdtscp(low, high, aux)                                  \
	do {                                                    \
		unsigned long long _v = paravirt_rdtscp(&(aux)); \
		(low) = (u32)_v;                                \
		(high) = (u32)(_v >> 32);                       \
	} while (0)

extern "C" {
struct cpumask;

// One MSR value, low and high halves.
struct msr {
	u32 l;
	u32 h;
};

// A request to another CPU: the MSR, its value or a per-CPU array of values, the result.
struct msr_info {
	u32 msr_no;
	struct msr reg;
	struct msr *msrs;
	int err;
};

struct msr_regs_info {
	u32 *regs;  // EAX, ECX, EDX, EBX, (unused), EBP, ESI, EDI
	int err;
};

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 *regs);
int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 *regs);
void rdmsr_on_cpus(const cpumask *mask, u32 msr_no, struct msr *msrs);
void wrmsr_on_cpus(const cpumask *mask, u32 msr_no, struct msr *msrs);
// A per-CPU array of values for the mask forms; null (with a warning) when out of memory.
struct msr *msrs_alloc(void);
void msrs_free(struct msr *msrs);
void wbinvd_on_cpu(int cpu);
int wbinvd_on_all_cpus(void);
}
