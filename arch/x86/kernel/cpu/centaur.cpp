// The Centaur (WinChip, VIA C3 and later) vendor driver: the feature-control register of the
// WinChips, the VIA crypto and RNG units, and cache-size corrections.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "cpu.h"

#define MSR_IDT_FCR1 0x107
#define MSR_VIA_FCR 0x1107
#define MSR_VIA_RNG 0x110b
#define ACE_PRESENT (1u << 6)
#define ACE_ENABLED (1u << 7)
#define ACE_FCR (1u << 28)  // MSR_VIA_FCR
#define RNG_PRESENT (1u << 2)
#define RNG_ENABLED (1u << 3)
#define RNG_ENABLE (1u << 6)  // MSR_VIA_RNG

namespace {

// VIA parts from the C3 on: switch on crypto and RNG units firmware left off.
void init_c3(cpuinfo_x86 *c)
{
	if (cpuid_eax(0xc0000000) > 0xc0000000) {
		u32 tmp = cpuid_edx(0xc0000001);
		u32 lo, hi;
		if ((tmp & (ACE_PRESENT | ACE_ENABLED)) == ACE_PRESENT) {
			rdmsr(MSR_VIA_FCR, lo, hi);
			lo |= ACE_FCR;
			wrmsr(MSR_VIA_FCR, lo, hi);
			printk(KERN_INFO "CPU: Enabled ACE h/w crypto\n");
		}
		if ((tmp & (RNG_PRESENT | RNG_ENABLED)) == RNG_PRESENT) {
			rdmsr(MSR_VIA_RNG, lo, hi);
			lo |= RNG_ENABLE;
			wrmsr(MSR_VIA_RNG, lo, hi);
			printk(KERN_INFO "CPU: Enabled h/w RNG\n");
		}
		c->x86_capability[5] = cpuid_edx(0xc0000001);
	}
	if (c->x86_model >= 6 && c->x86_model <= 9) {
		u32 lo, hi;
		rdmsr(MSR_VIA_FCR, lo, hi);
		lo |= (1 << 1 | 1 << 7);  // ECX8 and the 3DNow unit
		wrmsr(MSR_VIA_FCR, lo, hi);
		set_cpu_cap(c, X86_FEATURE_CX8);
	}
	if (c->x86_model >= 6 && c->x86_model < 9)
		set_cpu_cap(c, X86_FEATURE_3DNOW);
	if (c->x86_model >= 15) {
		c->x86_cache_alignment = c->x86_clflush_size * 2;
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	display_cacheinfo(c);
}

// The WinChips: their feature-control register and names.
void init_winchip(cpuinfo_x86 *c)
{
	const char *name;
	u32 fcr_set = 0, fcr_clr = 0;
	switch (c->x86_model) {
	case 4:
		name = "C6";
		fcr_set = 0x10382;  // ECX8, EIERRINT, DPM, DMCE, DSTPCLK
		fcr_clr = 0x800;    // the BTB
		printk(KERN_NOTICE "Disabling bugged TSC.\n");
		clear_cpu_cap(c, X86_FEATURE_TSC);
		break;
	case 8:
		switch (c->x86_mask) {
		case 7 ... 9:
			name = "2A";
			break;
		case 10 ... 15:
			name = "2B";
			break;
		default:
			name = "2";
			break;
		}
		fcr_set = 0x191382;  // the above, EBRPRED, E2MMX, EAMD3D
		fcr_clr = 0x800;
		break;
	case 9:
		name = "3";
		fcr_set = 0x191382;
		fcr_clr = 0x800;
		break;
	default:
		name = "??";
		break;
	}

	u32 lo, hi;
	rdmsr(MSR_IDT_FCR1, lo, hi);
	u32 newlo = (lo | fcr_set) & ~fcr_clr;
	if (newlo != lo) {
		printk(KERN_INFO "Centaur FCR was 0x%X now 0x%X\n", lo, newlo);
		wrmsr(MSR_IDT_FCR1, newlo, hi);
	} else {
		printk(KERN_INFO "Centaur FCR is 0x%X\n", lo);
	}
	set_cpu_cap(c, X86_FEATURE_CENTAUR_MCR);
	set_cpu_cap(c, X86_FEATURE_CX8);
	if (c->x86_model >= 8)
		set_cpu_cap(c, X86_FEATURE_3DNOW);

	u32 aa, bb, cc, dd;
	if (cpuid_eax(0x80000000) >= 0x80000005) {
		cpuid(0x80000005, &aa, &bb, &cc, &dd);
		c->x86_cache_size = (int)((cc >> 24) + (dd >> 24));
	}
	snprintf(c->x86_model_id, sizeof(c->x86_model_id), "WinChip %s", name);
}

}  // namespace

extern "C" {

void early_init_centaur(cpuinfo_x86 *c)
{
	if (c->x86 == 5)
		set_cpu_cap(c, X86_FEATURE_CENTAUR_MCR);
	if (c->x86 == 6 && c->x86_model >= 0xf)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
}

void init_centaur(cpuinfo_x86 *c)
{
	clear_cpu_cap(c, 0 * 32 + 31);
	early_init_centaur(c);
	if (c->x86 == 5)
		init_winchip(c);
	else if (c->x86 == 6)
		init_c3(c);
}

unsigned int centaur_size_cache(cpuinfo_x86 *c, unsigned int size)
{
	// VIA C3 CPUs (670-68F) report the L2 size in the wrong unit.
	if (c->x86 == 6 && (c->x86_model == 7 || c->x86_model == 8))
		size >>= 8;
	// The VIA C3 Nehemiah stepping 1 reports 65 KB for its 64 KB.
	if (c->x86 == 6 && c->x86_model == 9 && c->x86_mask == 1 && size == 65)
		size -= 1;
	return size;
}

const cpu_dev centaur_cpu_dev = {
	.c_vendor = "Centaur",
	.c_ident = {"CentaurHauls", nullptr},
	.c_models = {},
	.c_early_init = early_init_centaur,
	.c_init = init_centaur,
	.c_identify = nullptr,
	.c_size_cache = centaur_size_cache,
	.c_x86_vendor = X86_VENDOR_CENTAUR,
};

}  // extern "C"
