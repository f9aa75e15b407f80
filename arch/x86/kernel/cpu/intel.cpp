// The Intel vendor driver: errata work-arounds, hidden CPUID leaves, topology, cache-based
// names of old family-6 parts and the virtualisation capability word.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/tsc.h>
#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "cpu.h"

// Fills in the cpuinfo_x86 record of an Intel processor and corrects capability bits that CPUID
// gets wrong. The callbacks are reached through intel_cpu_dev. init_intel() runs
// early_init_intel() again before its own steps, so the early work must stay repeatable. It then
// goes on to errata, topology, cache sizes, optional features and names. The L2 size from
// init_intel_cacheinfo() feeds celeron_name(), and the XTOPOLOGY bit decides whether the older
// core counting is used.
#define MSR_IA32_BIOS_SIGN_ID 0x8b
#define MSR_IA32_VMX_PROCBASED_CTLS 0x482
#define MSR_IA32_VMX_PROCBASED_CTLS2 0x48b
#define MISC_ENABLE_PREFETCH_DISABLE (1u << 9)
#define MISC_ENABLE_BTS_UNAVAIL (1u << 11)
#define MISC_ENABLE_PEBS_UNAVAIL (1u << 12)
#define MISC_ENABLE_LIMIT_CPUID (1u << 22)

namespace {

bool smp_b_stepping_warned;

// Needs a CPU with VMX, which init_intel() checks first: the capability registers read here do not
// exist without it.
void detect_vmx_virtcap(cpuinfo_x86 *c)
{
	// Relies on the bits from TPR_SHADOW to VPID being numbered without a gap.
	for (unsigned bit = X86_FEATURE_TPR_SHADOW; bit <= X86_FEATURE_VPID; bit++)
		clear_cpu_cap(c, bit);

	u32 lo, hi;
	rdmsr(MSR_IA32_VMX_PROCBASED_CTLS, lo, hi);
	// The low half holds controls that must be 1, the high half those that may be 1. A control can
	// be used if either half has its bit.
	u32 ctls = lo | hi;
	u32 ctls2 = 0;
	if (ctls & (1u << 21))
		set_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	if (ctls & (1u << 22))
		set_cpu_cap(c, X86_FEATURE_VNMI);
	// Bit 31 says that secondary controls exist; without it the second register must not be read.
	if (ctls & (1u << 31)) {
		rdmsr(MSR_IA32_VMX_PROCBASED_CTLS2, lo, hi);
		ctls2 = lo | hi;
		if ((ctls2 & 1) && (ctls & (1u << 21)))
			set_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
		if (ctls2 & (1u << 1))
			set_cpu_cap(c, X86_FEATURE_EPT);
		if (ctls2 & (1u << 5))
			set_cpu_cap(c, X86_FEATURE_VPID);
	}
}

// Cores per package from leaf 4, when there is one.
int intel_num_cpu_cores(cpuinfo_x86 *c)
{
	if (c->cpuid_level < 4)
		return 1;
	u32 eax, ebx, ecx, edx;
	cpuid_count(4, 0, &eax, &ebx, &ecx, &edx);
	// A cache type of 0 means the leaf is empty. The top six bits hold the core count less one, so
	// a field of 3 gives 4 cores.
	if (eax & 0x1f)
		return (int)(eax >> 26) + 1;
	return 1;
}

// Old family-6 parts whose name only the L2 size tells.
const char *celeron_name(const cpuinfo_x86 *c, unsigned int l2)
{
	// Null leaves the name already in the record alone. Test order matters in model 6: a stepping
	// 0 part with 128 KB is a Mendocino, not a Celeron-A.
	switch (c->x86_model) {
	case 5:
		if (c->x86_mask == 0) {
			if (l2 == 0)
				return "Celeron (Covington)";
			if (l2 == 256)
				return "Mobile Pentium II (Dixon)";
		}
		return nullptr;
	case 6:
		if (l2 == 128)
			return "Celeron (Mendocino)";
		if (c->x86_mask == 0 || c->x86_mask == 5)
			return "Celeron-A";
		return nullptr;
	case 8:
		if (l2 == 128)
			return "Celeron (Coppermine)";
		return nullptr;
	}
	return nullptr;
}

}  // namespace

extern "C" {

void early_init_intel(cpuinfo_x86 *c)
{
	// Firmware may have limited the leaves CPUID reports.
	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		u32 lo, hi;
		rdmsr(MSR_IA32_MISC_ENABLE, lo, hi);
		if (lo & MISC_ENABLE_LIMIT_CPUID) {
			lo &= ~MISC_ENABLE_LIMIT_CPUID;
			wrmsr(MSR_IA32_MISC_ENABLE, lo, hi);
			// The highest leaf and the capability words were read under the limit, so both are
			// read again.
			c->cpuid_level = (int)cpuid_eax(0);
			get_cpu_cap(c);
		}
	}

	if ((c->x86 == 0xf && c->x86_model >= 0x03) || (c->x86 == 0x6 && c->x86_model >= 0x0e))
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);

	// Atom steppings whose microcode mishandles large pages.
	if (c->x86 == 6 && c->x86_model == 0x1c && c->x86_mask <= 2) {
		u64 sign_id;
		// CPUID loads the microcode revision into this register. The order must stay: write zero,
		// run CPUID, then read the upper half.
		wrmsr(MSR_IA32_BIOS_SIGN_ID, 0, 0);
		cpuid_eax(1);
		rdmsrl(MSR_IA32_BIOS_SIGN_ID, sign_id);
		// Revision 0x20d still loses PSE; 0x20e keeps it.
		if ((sign_id >> 32) <= 0x20d) {
			printk(KERN_WARNING "Atom PSE erratum detected, BIOS microcode update recommended\n");
			clear_cpu_cap(c, X86_FEATURE_PSE);
		}
	}

	if (c->x86 == 15 && c->x86_cache_alignment == 64)
		c->x86_cache_alignment = 128;
	if (c->x86 == 0xf && c->x86_model == 3 && (c->x86_mask == 3 || c->x86_mask == 4))
		c->x86_phys_bits = 36;

	// An invariant TSC runs at a constant rate in every state: the scheduler clock may read it
	// directly, until the TSC code finds it unusable.
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
		// A CPU identified after the TSC was found unusable must not switch the direct clock back
		// on.
		if (!tsc_unstable)
			sched_clock_stable = 1;
	}

	if (c->x86 == 6 && c->x86_model < 15)
		clear_cpu_cap(c, X86_FEATURE_PAT);
}

unsigned int intel_size_cache(cpuinfo_x86 *c, unsigned int size)
{
	// The Intel PIII Tualatin has a 256K L2 but reports 0.
	if (c->x86 == 6 && c->x86_model == 11 && size == 0)
		size = 256;
	return size;
}

void init_intel(cpuinfo_x86 *c)
{
	early_init_intel(c);

	// Early Pentium Pros claim sep but lack a working one.
	if ((c->x86 << 8 | c->x86_model << 4 | c->x86_mask) <= 0x632)
		clear_cpu_cap(c, X86_FEATURE_SEP);

	if (c->x86 == 15 && c->x86_model == 1 && c->x86_mask == 1) {
		u32 lo, hi;
		rdmsr(MSR_IA32_MISC_ENABLE, lo, hi);
		// Skips both the messages and the write when prefetching is already off.
		if (!(lo & MISC_ENABLE_PREFETCH_DISABLE)) {
			printk(KERN_INFO "CPU: C0 stepping P4 Xeon detected.\n");
			printk(KERN_INFO "CPU: Disabling hardware prefetching (Errata 037)\n");
			lo |= MISC_ENABLE_PREFETCH_DISABLE;
			wrmsr(MSR_IA32_MISC_ENABLE, lo, hi);
		}
	}

	if (cpu_has_apic && c->x86 == 5 && c->x86_model == 2 && (c->x86_mask < 0x6 || c->x86_mask == 0xb))
		set_cpu_cap(c, X86_FEATURE_11AP);

	if (c->x86 == 6 || c->x86 == 15)
		movsl_mask.mask = 7;

	// The boot CPU is exempt, since the trouble needs a second processor.
	if (c->cpu_index != boot_cpu_id && c->x86 == 5 && c->x86_mask >= 1 && c->x86_mask <= 4 &&
	    c->x86_model <= 3 && !smp_b_stepping_warned) {
		smp_b_stepping_warned = true;
		WARN(1, "WARNING: SMP operation may be unreliablewith B stepping processors.\n");
	}

	// Goes before the cache step, which derives cache ids from c->apicid.
	detect_extended_topology(c);
	unsigned int l2 = init_intel_cacheinfo(c);

	if (c->cpuid_level > 9) {
		u32 eax = cpuid_eax(10);
		// Needs a nonzero version and at least two counters: 0x07300403 gives version 3 with 4
		// counters, so the bit is set.
		if ((eax & 0xff) && (((eax >> 8) & 0xff) > 1))
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}
	if (c->cpuid_level > 6) {
		u32 eax, ebx, ecx, edx;
		cpuid(6, &eax, &ebx, &ecx, &edx);
		if (ecx & 1)
			set_cpu_cap(c, X86_FEATURE_APERFMPERF);
	}
	if (cpu_has_xmm2)
		set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);
	if (cpu_has_ds) {
		u64 misc;
		rdmsrl(MSR_IA32_MISC_ENABLE, misc);
		u32 lo = (u32)misc;
		// These register bits mean "unavailable", so a clear bit sets the capability.
		if (!(lo & MISC_ENABLE_BTS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_BTS);
		if (!(lo & MISC_ENABLE_PEBS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_PEBS);
	}
	if (c->x86 == 6 && cpu_has_clflush && c->x86_model == 29)
		set_cpu_cap(c, X86_FEATURE_CLFLUSH_MONITOR);

	if (c->x86 == 6) {
		const char *p = celeron_name(c, l2);
		if (p)
			strcpy(c->x86_model_id, p);
	}
	if (c->x86 == 15)
		set_cpu_cap(c, X86_FEATURE_P4);
	if (c->x86 == 6)
		set_cpu_cap(c, X86_FEATURE_P3);

	if (!cpu_has(c, X86_FEATURE_XTOPOLOGY)) {
		// Set before detect_ht(), which works from the number of cores.
		c->x86_max_cores = (u16)intel_num_cpu_cores(c);
		detect_ht(c);
	}
	if (cpu_has(c, X86_FEATURE_VMX))
		detect_vmx_virtcap(c);
}

// The position of a name is its model number: family 6, entry 8 is Coppermine. init_intel()
// replaces it when the L2 size tells a Celeron.
const cpu_dev intel_cpu_dev = {
	.c_vendor = "Intel",
	.c_ident = {"GenuineIntel", nullptr},
	.c_models = {
		{X86_VENDOR_INTEL, 4, {"486 DX-25/33", "486 DX-50", "486 SX", "486 DX/2", "486 SL", "486 SX/2",
				       nullptr, "486 DX/2-WB", "486 DX/4", "486 DX/4-WB"}},
		{X86_VENDOR_INTEL, 5, {"Pentium 60/66 A-step", "Pentium 60/66", "Pentium 75 - 200",
				       "OverDrive PODP5V83", "Pentium MMX", nullptr, nullptr,
				       "Mobile Pentium 75 - 200", "Mobile Pentium MMX"}},
		{X86_VENDOR_INTEL, 6, {"Pentium Pro A-step", "Pentium Pro", nullptr, "Pentium II (Klamath)",
				       "Pentium II (Deschutes)", "Pentium II (Deschutes)", "Mobile Pentium II",
				       "Pentium III (Katmai)", "Pentium III (Coppermine)", nullptr,
				       "Pentium III (Cascades)", "Pentium III (Tualatin)"}},
		{X86_VENDOR_INTEL, 15, {"Pentium 4 (Unknown)", "Pentium 4 (Willamette)", "Pentium 4 (Northwood)",
					nullptr, "Pentium 4 (Foster)", "Pentium 4 (Foster)"}},
	},
	.c_early_init = early_init_intel,
	.c_init = init_intel,
	.c_identify = nullptr,
	.c_size_cache = intel_size_cache,
	.c_x86_vendor = X86_VENDOR_INTEL,
};

// Pentium Pro erratum 50: RAM above 1.75 GB must not be used for some transfers.
int ppro_with_ram_bug(void)
{
	// Looks at the boot CPU alone; stepping 8 and later are not affected.
	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 6 &&
	    boot_cpu_data.x86_model == 1 && boot_cpu_data.x86_mask < 8) {
		printk(KERN_INFO "Pentium Pro with Errata#50 detected. Taking evasive action.\n");
		return 1;
	}
	return 0;
}

}  // extern "C"
