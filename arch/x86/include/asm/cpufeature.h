// The capability words of cpuinfo_x86: feature numbers (word * 32 + bit) and the tests.
#pragma once

#include <asm/processor.h>
#include <quorv/bitops.h>

// Word 0: CPUID 1 EDX.
#define X86_FEATURE_FPU (0 * 32 + 0)
// The bit positions in this word are the processor's own, so the numbers cannot be rearranged.
#define X86_FEATURE_VME (0 * 32 + 1)
#define X86_FEATURE_DE (0 * 32 + 2)
#define X86_FEATURE_PSE (0 * 32 + 3)
#define X86_FEATURE_TSC (0 * 32 + 4)
#define X86_FEATURE_MSR (0 * 32 + 5)
#define X86_FEATURE_PAE (0 * 32 + 6)
#define X86_FEATURE_MCE (0 * 32 + 7)
#define X86_FEATURE_CX8 (0 * 32 + 8)
#define X86_FEATURE_APIC (0 * 32 + 9)
#define X86_FEATURE_SEP (0 * 32 + 11)
#define X86_FEATURE_MTRR (0 * 32 + 12)
#define X86_FEATURE_PGE (0 * 32 + 13)
#define X86_FEATURE_MCA (0 * 32 + 14)
#define X86_FEATURE_CMOV (0 * 32 + 15)
#define X86_FEATURE_PAT (0 * 32 + 16)
#define X86_FEATURE_PSE36 (0 * 32 + 17)
#define X86_FEATURE_PN (0 * 32 + 18)
#define X86_FEATURE_CLFLSH (0 * 32 + 19)
#define X86_FEATURE_DS (0 * 32 + 21)
#define X86_FEATURE_ACPI (0 * 32 + 22)
#define X86_FEATURE_MMX (0 * 32 + 23)
#define X86_FEATURE_FXSR (0 * 32 + 24)
#define X86_FEATURE_XMM (0 * 32 + 25)
#define X86_FEATURE_XMM2 (0 * 32 + 26)
#define X86_FEATURE_SELFSNOOP (0 * 32 + 27)
#define X86_FEATURE_HT (0 * 32 + 28)
#define X86_FEATURE_ACC (0 * 32 + 29)
#define X86_FEATURE_IA64 (0 * 32 + 30)
#define X86_FEATURE_PBE (0 * 32 + 31)

// Word 1: CPUID 0x80000001 EDX.
#define X86_FEATURE_SYSCALL (1 * 32 + 11)
// On AMD processors many bits of this CPUID register repeat word 0; the names here cover bits that
// do not.
#define X86_FEATURE_MP (1 * 32 + 19)
#define X86_FEATURE_NX (1 * 32 + 20)
#define X86_FEATURE_MMXEXT (1 * 32 + 22)
#define X86_FEATURE_FXSR_OPT (1 * 32 + 25)
#define X86_FEATURE_GBPAGES (1 * 32 + 26)
#define X86_FEATURE_RDTSCP (1 * 32 + 27)
#define X86_FEATURE_LM (1 * 32 + 29)
#define X86_FEATURE_3DNOWEXT (1 * 32 + 30)
#define X86_FEATURE_3DNOW (1 * 32 + 31)

// Word 2: Transmeta CPUID 0x80860001 EDX.
#define X86_FEATURE_RECOVERY (2 * 32 + 0)
#define X86_FEATURE_LONGRUN (2 * 32 + 1)
#define X86_FEATURE_LRTI (2 * 32 + 3)

// Word 3: defined by the kernel.
#define X86_FEATURE_CXMMX (3 * 32 + 0)
// No CPUID register fills this word as a whole; kernel code sets its bits one by one. The
// positions are therefore free to choose, but x86_cap_flags is indexed by the same numbers and has
// to move with them.
#define X86_FEATURE_K6_MTRR (3 * 32 + 1)
#define X86_FEATURE_CYRIX_ARR (3 * 32 + 2)
#define X86_FEATURE_CENTAUR_MCR (3 * 32 + 3)
#define X86_FEATURE_K8 (3 * 32 + 4)
#define X86_FEATURE_K7 (3 * 32 + 5)
#define X86_FEATURE_P3 (3 * 32 + 6)
#define X86_FEATURE_P4 (3 * 32 + 7)
// The counter's rate does not follow frequency changes. That says nothing about deep idle states,
// where the counter may still stop; X86_FEATURE_NONSTOP_TSC covers those.
#define X86_FEATURE_CONSTANT_TSC (3 * 32 + 8)
// Describes the running system rather than the silicon: alternatives_mark_up sets and clears it,
// so a test made earlier may no longer hold.
#define X86_FEATURE_UP (3 * 32 + 9)
#define X86_FEATURE_FXSAVE_LEAK (3 * 32 + 10)
#define X86_FEATURE_ARCH_PERFMON (3 * 32 + 11)
#define X86_FEATURE_PEBS (3 * 32 + 12)
#define X86_FEATURE_BTS (3 * 32 + 13)
#define X86_FEATURE_REP_GOOD (3 * 32 + 16)
// This bit and the next tell which fence instruction keeps RDTSC from being executed ahead of
// earlier loads on the processor.
#define X86_FEATURE_MFENCE_RDTSC (3 * 32 + 17)
#define X86_FEATURE_LFENCE_RDTSC (3 * 32 + 18)
#define X86_FEATURE_11AP (3 * 32 + 19)
// CPUID has no bit for the long NOP instructions, which is why the kernel keeps its own.
#define X86_FEATURE_NOPL (3 * 32 + 20)
#define X86_FEATURE_AMDC1E (3 * 32 + 21)
#define X86_FEATURE_XTOPOLOGY (3 * 32 + 22)
#define X86_FEATURE_TSC_RELIABLE (3 * 32 + 23)
#define X86_FEATURE_NONSTOP_TSC (3 * 32 + 24)
#define X86_FEATURE_CLFLUSH_MONITOR (3 * 32 + 25)
#define X86_FEATURE_EXTD_APICID (3 * 32 + 26)
#define X86_FEATURE_AMD_DCM (3 * 32 + 27)
#define X86_FEATURE_APERFMPERF (3 * 32 + 28)

// Word 4: CPUID 1 ECX.
#define X86_FEATURE_XMM3 (4 * 32 + 0)
#define X86_FEATURE_PCLMULQDQ (4 * 32 + 1)
#define X86_FEATURE_DTES64 (4 * 32 + 2)
#define X86_FEATURE_MWAIT (4 * 32 + 3)
#define X86_FEATURE_DSCPL (4 * 32 + 4)
#define X86_FEATURE_VMX (4 * 32 + 5)
#define X86_FEATURE_SMX (4 * 32 + 6)
#define X86_FEATURE_EST (4 * 32 + 7)
#define X86_FEATURE_TM2 (4 * 32 + 8)
#define X86_FEATURE_SSSE3 (4 * 32 + 9)
#define X86_FEATURE_CID (4 * 32 + 10)
#define X86_FEATURE_FMA (4 * 32 + 12)
#define X86_FEATURE_CX16 (4 * 32 + 13)
#define X86_FEATURE_XTPR (4 * 32 + 14)
#define X86_FEATURE_PDCM (4 * 32 + 15)
#define X86_FEATURE_DCA (4 * 32 + 18)
#define X86_FEATURE_XMM4_1 (4 * 32 + 19)
#define X86_FEATURE_XMM4_2 (4 * 32 + 20)
#define X86_FEATURE_X2APIC (4 * 32 + 21)
#define X86_FEATURE_MOVBE (4 * 32 + 22)
#define X86_FEATURE_POPCNT (4 * 32 + 23)
#define X86_FEATURE_AES (4 * 32 + 25)
#define X86_FEATURE_XSAVE (4 * 32 + 26)
#define X86_FEATURE_AVX (4 * 32 + 28)
// Real processors report this bit as 0 and hypervisors set it for their guests.
#define X86_FEATURE_HYPERVISOR (4 * 32 + 31)

// Word 5: VIA/Centaur CPUID 0xC0000001 EDX.
#define X86_FEATURE_XSTORE (5 * 32 + 2)
// The units of this word come in pairs: the first bit says that the unit exists, the _EN bit that
// it is enabled. Code about to use the instructions needs both.
#define X86_FEATURE_XSTORE_EN (5 * 32 + 3)
#define X86_FEATURE_XCRYPT (5 * 32 + 6)
#define X86_FEATURE_XCRYPT_EN (5 * 32 + 7)

// Word 6: CPUID 0x80000001 ECX.
#define X86_FEATURE_LAHF_LM (6 * 32 + 0)
#define X86_FEATURE_CMP_LEGACY (6 * 32 + 1)
#define X86_FEATURE_SVM (6 * 32 + 2)
#define X86_FEATURE_EXTAPIC (6 * 32 + 3)
#define X86_FEATURE_OSVW (6 * 32 + 9)
#define X86_FEATURE_NODEID_MSR (6 * 32 + 19)

// Word 7: scattered bits.
#define X86_FEATURE_IDA (7 * 32 + 0)
// Positions in this word are the kernel's own and differ from CPUID's: ARAT is bit 2 of leaf 6 EAX
// but bit 1 here, so the register cannot be copied in whole.
#define X86_FEATURE_ARAT (7 * 32 + 1)

// Word 8: Intel VMX capabilities.
#define X86_FEATURE_TPR_SHADOW (8 * 32 + 0)
// Numbers from this word start at 256 and do not fit the 8-bit cpuid field of alt_instr, so these
// features cannot select an alternative.
#define X86_FEATURE_VNMI (8 * 32 + 1)
#define X86_FEATURE_FLEXPRIORITY (8 * 32 + 2)
#define X86_FEATURE_EPT (8 * 32 + 3)
#define X86_FEATURE_VPID (8 * 32 + 4)

// One past the highest valid feature number. Word 8 is in use, so NCAPINTS must be at least 9, and
// a further word needs it raised first.
#define NCAPFLAGS (NCAPINTS * 32)

extern "C" {
// The /proc/cpuinfo names of the capability bits, indexed by feature number; null for a bit
// without a name.
extern const char *const x86_cap_flags[NCAPFLAGS];
extern const char *const x86_power_flags[32];
}

// Splits the number into word and bit: X86_FEATURE_NX is 52, so it tests bit 20 of word 1. Nothing
// checks the range; bit must be below NCAPFLAGS.
inline bool cpu_has(const cpuinfo_x86 *c, unsigned int bit)
{
	// The unsigned 1 makes bit 31 a valid shift, and the conversion to bool turns any nonzero mask
	// into true.
	return c->x86_capability[bit / 32] & (1u << (bit % 32));
}
inline void set_cpu_cap(cpuinfo_x86 *c, unsigned int bit)
{
	// The word is selected first and the bit reduced to 0 to 31, so set_bit stays inside that
	// word. The cast relies on unsigned long being 32 bits wide, as it is on this 32-bit
	// processor.
	set_bit(bit % 32, (unsigned long *)&c->x86_capability[bit / 32]);
}
// Changes the given record only. For a feature that must stay off on every processor, use
// setup_clear_cpu_cap, which also leaves a note for later identifications.
inline void clear_cpu_cap(cpuinfo_x86 *c, unsigned int bit)
{
	clear_bit(bit % 32, (unsigned long *)&c->x86_capability[bit / 32]);
}
// Answers for the boot processor alone; a feature that may differ between processors needs cpu_has
// with that processor's own record.
inline bool boot_cpu_has(unsigned int bit) { return cpu_has(&boot_cpu_data, bit); }

// For every CPU: changes boot_cpu_data now and records the change for later identifications.
inline void setup_clear_cpu_cap(unsigned int bit)
{
	// Takes effect at once for the cpu_has_ macros and boot_cpu_has. Records of other processors
	// identified before this call are not touched, so it belongs early in boot.
	clear_cpu_cap(&boot_cpu_data, bit);
	// The mask has the same word and bit layout as x86_capability: clearing X86_FEATURE_SEP sets
	// bit 11 of word 0 here.
	set_bit(bit % 32, (unsigned long *)&cpu_caps_cleared[bit / 32]);
}
inline void setup_force_cpu_cap(unsigned int bit)
{
	set_cpu_cap(&boot_cpu_data, bit);
	// Only cpu_caps_set is written. The bit is not taken out of cpu_caps_cleared, nor does
	// setup_clear_cpu_cap take it out of this mask, so a feature passed to both remains recorded
	// in both.
	set_bit(bit % 32, (unsigned long *)&cpu_caps_set[bit / 32]);
}

// These look like variables, but each use reads boot_cpu_data again. The answer can change after
// setup_clear_cpu_cap or setup_force_cpu_cap, and it means nothing before the boot processor has
// been identified. They cannot be used in #if.
#define cpu_has_vme boot_cpu_has(X86_FEATURE_VME)
#define cpu_has_de boot_cpu_has(X86_FEATURE_DE)
#define cpu_has_pse boot_cpu_has(X86_FEATURE_PSE)
#define cpu_has_pae boot_cpu_has(X86_FEATURE_PAE)
#define cpu_has_tsc boot_cpu_has(X86_FEATURE_TSC)
#define cpu_has_pge boot_cpu_has(X86_FEATURE_PGE)
#define cpu_has_apic boot_cpu_has(X86_FEATURE_APIC)
#define cpu_has_sep boot_cpu_has(X86_FEATURE_SEP)
#define cpu_has_mtrr boot_cpu_has(X86_FEATURE_MTRR)
#define cpu_has_mmx boot_cpu_has(X86_FEATURE_MMX)
#define cpu_has_fxsr boot_cpu_has(X86_FEATURE_FXSR)
#define cpu_has_xmm boot_cpu_has(X86_FEATURE_XMM)
#define cpu_has_xmm2 boot_cpu_has(X86_FEATURE_XMM2)
#define cpu_has_ht boot_cpu_has(X86_FEATURE_HT)
#define cpu_has_nx boot_cpu_has(X86_FEATURE_NX)
// Spelled with the u that the feature constant lacks.
#define cpu_has_clflush boot_cpu_has(X86_FEATURE_CLFLSH)
#define cpu_has_ds boot_cpu_has(X86_FEATURE_DS)
#define cpu_has_xsave boot_cpu_has(X86_FEATURE_XSAVE)
#define cpu_has_hypervisor boot_cpu_has(X86_FEATURE_HYPERVISOR)
