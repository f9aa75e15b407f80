// The Transmeta vendor driver: the processor and code-morphing revisions, and the features
// that the processor hides until asked.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "cpu.h"

#define MSR_TMTA_FEATURE_MASK 0x80860004

extern "C" {

void early_init_transmeta(cpuinfo_x86 *c)
{
	u32 xlvl = cpuid_eax(0x80860000);
	if ((xlvl & 0xffff0000) == 0x80860000 && xlvl >= 0x80860001)
		c->x86_capability[2] = cpuid_edx(0x80860001);
}

void init_transmeta(cpuinfo_x86 *c)
{
	early_init_transmeta(c);
	display_cacheinfo(c);

	u32 max = cpuid_eax(0x80860000);
	u32 cpu_rev = 0, cpu_freq = 0, dummy;
	if (max >= 0x80860001) {
		cpuid(0x80860001, &dummy, &cpu_rev, &cpu_freq, &dummy);
		if (cpu_rev != 0x02000000)
			printk(KERN_INFO "CPU: Processor revision %u.%u.%u.%u, %u MHz\n", (cpu_rev >> 24) & 0xff,
			       (cpu_rev >> 16) & 0xff, (cpu_rev >> 8) & 0xff, cpu_rev & 0xff, cpu_freq);
	}
	if (max >= 0x80860002) {
		u32 new_cpu_rev, cms_rev1, cms_rev2;
		cpuid(0x80860002, &new_cpu_rev, &cms_rev1, &cms_rev2, &dummy);
		if (cpu_rev == 0x02000000)
			printk(KERN_INFO "CPU: Processor revision %08X, %u MHz\n", new_cpu_rev, cpu_freq);
		printk(KERN_INFO "CPU: Code Morphing Software revision %u.%u.%u-%u-%u\n",
		       (cms_rev1 >> 24) & 0xff, (cms_rev1 >> 16) & 0xff, (cms_rev1 >> 8) & 0xff,
		       cms_rev1 & 0xff, cms_rev2);
	}
	if (max >= 0x80860006) {
		u32 info[17];
		cpuid(0x80860003, &info[0], &info[1], &info[2], &info[3]);
		cpuid(0x80860004, &info[4], &info[5], &info[6], &info[7]);
		cpuid(0x80860005, &info[8], &info[9], &info[10], &info[11]);
		cpuid(0x80860006, &info[12], &info[13], &info[14], &info[15]);
		info[16] = 0;
		printk(KERN_INFO "CPU: %s\n", (const char *)info);
	}

	// The feature mask hides capabilities: open it, read word 0 again, restore it.
	u32 cap_mask, uk;
	rdmsr(MSR_TMTA_FEATURE_MASK, cap_mask, uk);
	wrmsr(MSR_TMTA_FEATURE_MASK, ~0u, uk);
	c->x86_capability[0] = cpuid_edx(0x00000001);
	wrmsr(MSR_TMTA_FEATURE_MASK, cap_mask, uk);

	// The TSC runs at a constant rate; address spaces are not randomised in the container the
	// processor is set up in.
	set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	get_exec_env()->_randomize_va_space = 0;
}

const cpu_dev transmeta_cpu_dev = {
	.c_vendor = "Transmeta",
	.c_ident = {"GenuineTMx86", "TransmetaCPU"},
	.c_models = {},
	.c_early_init = early_init_transmeta,
	.c_init = init_transmeta,
	.c_identify = nullptr,
	.c_size_cache = nullptr,
	.c_x86_vendor = X86_VENDOR_TRANSMETA,
};

}  // extern "C"
