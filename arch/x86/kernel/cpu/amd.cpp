// The AMD vendor driver: K6 write allocation, K7 feature and clock fixes, core and node
// topology, and the number of cache leaves the cache code emulates.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/pci-direct.h>
#include <quorv/bitops.h>
#include <quorv/mm.h>
#include <quorv/bug.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/string.h>

#include "cpu.h"

#define MSR_K6_WHCR 0xc0000082
#define MSR_K7_HWCR 0xc0010015
#define MSR_K7_CLK_CTL 0xc001001b
#define MSR_FAM10H_NODE_ID 0xc001100c
#define K6_BUG_LOOP 1000000
#define ELAN_CSCIR 0xfffc  // the Elan's alias of the CPU-frequency register

namespace {

bool k7_smp_warned;

// Write allocation needs the memory size; the control word has room for so many megabytes.
void k6_write_allocate(unsigned long limit_mb, bool new_style)
{
	unsigned long mbytes = num_physpages >> 8;
	if (mbytes > limit_mb)
		mbytes = limit_mb;
	u32 l, h;
	rdmsr(MSR_K6_WHCR, l, h);
	if (!new_style) {
		if ((l & 0x0000ffff) != 0)
			return;
		l = (1 << 0) | ((mbytes / 4) << 1);
	} else {
		if ((l & 0xffff0000) != 0)
			return;
		l = ((mbytes >> 2) << 22) | (1 << 16);
	}
	unsigned long flags = arch_local_irq_save();
	wbinvd();
	wrmsr(MSR_K6_WHCR, l, h);
	arch_local_irq_restore(flags);
	printk(KERN_INFO "Enabling %s style K6 write allocation for %d Mb\n", new_style ? "new" : "old",
	       (int)mbytes);
}

void init_amd_k6(cpuinfo_x86 *c)
{
	if (c->x86_model < 6) {
		// The original K5 has a broken APIC bit and a working PGE.
		if (c->x86_model == 0) {
			clear_cpu_cap(c, X86_FEATURE_APIC);
			set_cpu_cap(c, X86_FEATURE_PGE);
		}
		return;
	}

	if (c->x86_model == 6 && c->x86_mask == 1) {
		printk(KERN_INFO "AMD K6 stepping B detected - ");
		u64 d = paravirt_read_tsc();
		for (int i = 0; i < K6_BUG_LOOP; i++)
			vide();
		u64 d2 = paravirt_read_tsc();
		if (d2 - d > 20 * (u64)K6_BUG_LOOP)
			printk(KERN_CONT "system stability may be impaired when more than 32 MB are used.\n");
		else
			printk(KERN_CONT "probably OK (after B9730xxxx).\n");
		printk(KERN_INFO "See the K6 revision guide on the processor vendor's web pages.\n");
	}

	if (c->x86_model < 8 || (c->x86_model == 8 && c->x86_mask < 8)) {
		k6_write_allocate(508, false);
		return;
	}
	if ((c->x86_model == 8 && c->x86_mask > 7) || c->x86_model == 9 || c->x86_model == 13)
		k6_write_allocate(4092, true);
}

void init_amd_k7(cpuinfo_x86 *c)
{
	u32 l, h;
	// Some BIOSes hide SSE on K7s that have it.
	if (c->x86_model >= 6 && c->x86_model <= 10 && !cpu_has(c, X86_FEATURE_XMM)) {
		printk(KERN_INFO "Enabling disabled K7/SSE Support.\n");
		rdmsr(MSR_K7_HWCR, l, h);
		l &= ~0x00008000;
		wrmsr(MSR_K7_HWCR, l, h);
		set_cpu_cap(c, X86_FEATURE_XMM);
	}
	// Bus disconnect: CLK_CTL must hold 0x200xxxxx on these parts.
	if ((c->x86_model == 8 && c->x86_mask >= 1) || c->x86_model > 8) {
		rdmsr(MSR_K7_CLK_CTL, l, h);
		if ((l & 0xfff00000) != 0x20000000) {
			printk(KERN_INFO "CPU: CLK_CTL MSR was %x. Reprogramming to %x\n", l,
			       (l & 0x000fffff) | 0x20000000);
			wrmsr(MSR_K7_CLK_CTL, (l & 0x000fffff) | 0x20000000, h);
		}
	}
	set_cpu_cap(c, X86_FEATURE_K7);

	if (c->cpu_index == boot_cpu_id)
		return;
	// Only some K7s are certified for multiprocessor use.
	if (c->x86_model == 6 && (c->x86_mask == 0 || c->x86_mask == 1))
		return;
	if (c->x86_model == 7 && c->x86_mask == 0)
		return;
	if (((c->x86_model == 6 && c->x86_mask >= 2) || (c->x86_model == 7 && c->x86_mask >= 1) ||
	     c->x86_model > 7) &&
	    boot_cpu_has(X86_FEATURE_MP))
		return;
	if (!k7_smp_warned) {
		k7_smp_warned = true;
		WARN(1, "WARNING: This combination of AMD processors is not suitable for SMP.\n");
	}
	if (!test_taint(TAINT_UNSAFE_SMP))
		add_taint(TAINT_UNSAFE_SMP);
}

// Cores and nodes: the core id within the package, and with several nodes in one package
// the node as last-level-cache id.
void amd_detect_cmp(cpuinfo_x86 *c)
{
	unsigned bits = c->x86_coreid_bits;
	c->cpu_core_id = c->initial_apicid & ((1u << bits) - 1);
	c->phys_proc_id = c->initial_apicid >> bits;
	int cpu = c->cpu_index;
	per_cpu(cpu_llc_id, cpu) = c->phys_proc_id;

	if (!cpu_has(c, X86_FEATURE_NODEID_MSR) || cpu_has(c, X86_FEATURE_AMD_DCM))
		return;
	u64 value;
	rdmsrl(MSR_FAM10H_NODE_ID, value);
	unsigned nodes = ((value >> 3) & 7) + 1;
	if (nodes == 1)
		return;
	set_cpu_cap(c, X86_FEATURE_AMD_DCM);
	unsigned cores_per_node = c->x86_max_cores / nodes;
	per_cpu(cpu_llc_id, cpu) = value & 7;
	if (cores_per_node)
		c->cpu_core_id = c->cpu_core_id % cores_per_node;
}

}  // namespace

extern "C" {

// An empty routine the K6 timing test calls.
void vide(void) {}

void early_init_amd(cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level >= 0x80000008) {
		u32 ecx = cpuid_ecx(0x80000008);
		c->x86_max_cores = (ecx & 0xff) + 1;
		unsigned bits = (ecx >> 12) & 0xf;
		if (bits == 0) {
			while ((1u << bits) < c->x86_max_cores)
				bits++;
		}
		c->x86_coreid_bits = bits;
	}

	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}

	if (c->x86 == 5) {
		if (c->x86_model == 13 || c->x86_model == 9 || (c->x86_model == 8 && c->x86_mask >= 8))
			set_cpu_cap(c, X86_FEATURE_K6_MTRR);
	}

	// The northbridge says whether APIC ids are 8 bits wide.
	if (cpu_has_apic && c->x86 >= 0xf) {
		u32 val = read_pci_config(0, 24, 0, 0x68);
		if ((val & ((1u << 17) | (1u << 18))) == ((1u << 17) | (1u << 18)))
			set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
	}
}

void init_amd(cpuinfo_x86 *c)
{
	// The TLB flush filter breaks some page-table updates on K8.
	if (c->x86 == 0xf) {
		u64 value;
		rdmsrl(MSR_K7_HWCR, value);
		value |= 1 << 6;
		wrmsrl(MSR_K7_HWCR, value);
	}

	early_init_amd(c);
	clear_cpu_cap(c, 0 * 32 + 31);  // AMD uses bit 31 of word 0 for 3DNow

	switch (c->x86) {
	case 4:
		// The Elan aliases the CPU-frequency register at 0xfffc.
		if (c->x86_model == 9 || c->x86_model == 10) {
			if (inl(ELAN_CSCIR) & (1u << 31))
				outl(0xcb, ELAN_CSCIR);
		}
		break;
	case 5:
		init_amd_k6(c);
		break;
	case 6:
		init_amd_k7(c);
		break;
	}

	if (c->x86 < 6)
		clear_cpu_cap(c, X86_FEATURE_MCE);
	else
		set_cpu_cap(c, X86_FEATURE_FXSAVE_LEAK);

	if (!c->x86_model_id[0] && c->x86 == 0xf)
		strcpy(c->x86_model_id, "Hammer");

	display_cacheinfo(c);
	if (c->extended_cpuid_level >= 0x80000008)
		amd_detect_cmp(c);
	detect_ht(c);

	if (c->extended_cpuid_level >= 0x80000006) {
		if (c->x86 >= 0xf && (cpuid_edx(0x80000006) & 0xf000))
			num_cache_leaves = 4;
		else
			num_cache_leaves = 3;
	}
	if (c->x86 >= 0xf && c->x86 <= 0x11)
		set_cpu_cap(c, X86_FEATURE_K8);
	if (cpu_has_xmm2)
		set_cpu_cap(c, X86_FEATURE_MFENCE_RDTSC);
}

unsigned int amd_size_cache(cpuinfo_x86 *c, unsigned int size)
{
	// Duron rev A0 and K7 Thunderbird rev A0-A1 report their L2 wrongly.
	if (c->x86 == 6) {
		if (c->x86_model == 3 && c->x86_mask == 0)
			size = 64;
		if (c->x86_model == 4 && (c->x86_mask == 0 || c->x86_mask == 1))
			size = 256;
	}
	return size;
}

const cpu_dev amd_cpu_dev = {
	.c_vendor = "AMD",
	.c_ident = {"AuthenticAMD", nullptr},
	.c_models = {
		{X86_VENDOR_AMD, 4, {nullptr, nullptr, nullptr, "486 DX/2", nullptr, nullptr, nullptr,
				     "486 DX/2-WB", "486 DX/4", "486 DX/4-WB", nullptr, nullptr, nullptr,
				     nullptr, "Am5x86-WT", "Am5x86-WB"}},
	},
	.c_early_init = early_init_amd,
	.c_init = init_amd,
	.c_identify = nullptr,
	.c_size_cache = amd_size_cache,
	.c_x86_vendor = X86_VENDOR_AMD,
};

}  // extern "C"
