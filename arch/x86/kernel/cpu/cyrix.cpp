// The Cyrix and NSC vendor drivers: device ids from the configuration registers behind ports
// 0x22/0x23, names built from them, CPUID switched on where firmware left it off, and the
// Geode set-up.
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/pci-direct.h>
#include <asm/processor-flags.h>
#include <asm/tsc.h>
#include <quorv/delay.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "cpu.h"

#define CX86_PCR0 0x20
#define CX86_CCR2 0xc2
#define CX86_CCR3 0xc3
#define CX86_CCR4 0xe8
#define CX86_CCR5 0xe9
#define CX86_CCR7 0xeb
#define CX86_DIR0 0xfe
#define CX86_DIR1 0xff

namespace {

u8 getCx86(u8 reg)
{
	outb(reg, 0x22);
	return inb(0x23);
}

void setCx86(u8 reg, u8 data)
{
	outb(reg, 0x22);
	outb(data, 0x23);
}

// Opens the extended registers (MAPEN) and returns the CCR3 value that closes them again.
u8 open_mapen()
{
	u8 ccr3 = getCx86(CX86_CCR3);
	setCx86(CX86_CCR3, (ccr3 & 0x0f) | 0x10);
	return ccr3;
}

const char Cx86_model[][9] = {"Cx486", "Cx486", "5x86 ", "6x86", "MediaGX ", "6x86MX ", "M II ", "Unknown"};
const char Cx486_name[][5] = {"SLC", "DLC", "SLC2", "DLC2", "SRx", "DRx", "SRx2", "DRx2"};
const char Cx486S_name[][4] = {"S", "S2", "Se", "S2e"};
const char Cx486D_name[][4] = {"DX", "DX2", "?", "?", "?", "DX4"};
const char cyrix_model_mult1[] = "12??43";
const char cyrix_model_mult2[] = "12233445";
// The clock-ratio template; each CPU fills in its own copy, so CPUs set up together never share it.
const char Cx86_cb[] = "?.5x Core/Bus Clock";

// DIR0 and DIR1, or a made-up DIR0 for the old parts without them: 0xfd for a Cx486SLC/DLC,
// 0xfe for a Cx486S A step.
void __do_cyrix_devid(u8 *dir0, u8 *dir1)
{
	u8 ccr3 = getCx86(CX86_CCR3);
	setCx86(CX86_CCR3, ccr3 ^ 0x80);
	getCx86(0xc0);  // turns the bus around
	if (getCx86(CX86_CCR3) == ccr3) {
		u8 ccr2 = getCx86(CX86_CCR2);
		setCx86(CX86_CCR2, ccr2 ^ 0x04);
		getCx86(0xc0);
		if (getCx86(CX86_CCR2) == ccr2) {
			*dir0 = 0xfd;
		} else {
			setCx86(CX86_CCR2, ccr2);
			*dir0 = 0xfe;
		}
	} else {
		setCx86(CX86_CCR3, ccr3);
		*dir0 = getCx86(CX86_DIR0);
		*dir1 = getCx86(CX86_DIR1);
	}
}

void do_cyrix_devid(u8 *dir0, u8 *dir1)
{
	unsigned long flags = arch_local_irq_save();
	__do_cyrix_devid(dir0, dir1);
	arch_local_irq_restore(flags);
}

// A 6x86 with the SLOP bit set runs the delay loop twice as fast: clear it and recalibrate.
void check_cx686_slop(cpuinfo_x86 *c, u8 dir0_msn)
{
	if (dir0_msn != 3)
		return;
	unsigned long flags = arch_local_irq_save();
	u8 ccr3 = open_mapen();
	u8 ccr5 = getCx86(CX86_CCR5);
	if (ccr5 & 2)
		setCx86(CX86_CCR5, ccr5 & 0xfd);
	setCx86(CX86_CCR3, ccr3);
	arch_local_irq_restore(flags);
	if (ccr5 & 2) {
		printk(KERN_INFO "Recalibrating delay loop with SLOP bit reset\n");
		calibrate_delay();
		c->loops_per_jiffy = loops_per_jiffy;
	}
}

void geode_configure()
{
	unsigned long flags = arch_local_irq_save();
	// Suspend on halt and the #SUSP pin; a fast FPU, the DTE cache, memory bypass.
	setCx86(CX86_CCR2, getCx86(CX86_CCR2) | 0x88);
	u8 ccr3 = open_mapen();
	setCx86(CX86_CCR4, getCx86(CX86_CCR4) | 0x38);
	setCx86(CX86_CCR3, ccr3);

	printk(KERN_INFO "Enable Memory-Write-back mode on Cyrix/NSC processor.\n");
	setCx86(CX86_CCR2, getCx86(CX86_CCR2) & ~0x04);  // unlock NW
	write_cr0(read_cr0() | X86_CR0_NW);
	setCx86(CX86_CCR2, getCx86(CX86_CCR2) | 0x14);   // lock NW, set WT1

	printk(KERN_INFO "Enable Memory access reorder on Cyrix/NSC processor.\n");
	ccr3 = open_mapen();
	setCx86(CX86_PCR0, getCx86(CX86_PCR0) & 0x7f);
	setCx86(CX86_CCR3, ccr3 | 0xe0);  // load/store serialisation only from 1 GB up
	arch_local_irq_restore(flags);
}

// After a division flags are unchanged on Cyrix processors: AH reads back 0x02.
bool test_cyrix_52div()
{
	unsigned int test;
	__asm__ __volatile__("sahf\n\t"
			     "div %b2\n\t"
			     "lahf"
			     : "=a"(test)
			     : "0"(5), "q"(2)
			     : "cc");
	return (u8)(test >> 8) == 0x02;
}

}  // namespace

extern "C" {

void early_init_cyrix(cpuinfo_x86 *c)
{
	u8 dir0, dir1 = 0;
	__do_cyrix_devid(&dir0, &dir1);
	u8 msn = dir0 >> 4;
	if (msn == 3 || msn == 5)
		set_cpu_cap(c, X86_FEATURE_CYRIX_ARR);  // ARRs emulate the MTRRs
}

void init_cyrix(cpuinfo_x86 *c)
{
	u8 dir0, dir1 = 0;
	char *buf = c->x86_model_id;
	const char *p = nullptr;
	char cb[sizeof(Cx86_cb)];
	memcpy(cb, Cx86_cb, sizeof(cb));

	clear_cpu_cap(c, 0 * 32 + 31);
	// Cyrix MMX extensions sit in bit 24 of the AMD-style word.
	if (cpu_has(c, 1 * 32 + 24)) {
		clear_cpu_cap(c, 1 * 32 + 24);
		set_cpu_cap(c, X86_FEATURE_CXMMX);
	}

	do_cyrix_devid(&dir0, &dir1);
	u8 dir0_msn = dir0 >> 4, dir0_lsn = dir0 & 0xf;
	check_cx686_slop(c, dir0_msn);
	c->x86_model = (dir1 >> 4) + 1;
	c->x86_mask = dir1 & 0xf;

	switch (dir0_msn) {
	case 0:  // Cx486SLC/DLC/SRx/DRx
		p = Cx486_name[dir0_lsn & 7];
		break;
	case 1:  // Cx486S/DX/DX2/DX4
		p = (dir0_lsn & 8) ? Cx486D_name[dir0_lsn & 5] : Cx486S_name[dir0_lsn & 3];
		break;
	case 2:  // 5x86
		cb[2] = cyrix_model_mult1[dir0_lsn & 5];
		p = cb + 2;
		break;
	case 3:  // 6x86/6x86L
		cb[1] = ' ';
		cb[2] = cyrix_model_mult1[dir0_lsn & 5];
		if (dir1 > 0x21) {
			cb[0] = 'L';
			p = cb;
			c->x86_model++;
		} else {
			p = cb + 1;
		}
		set_cpu_cap(c, X86_FEATURE_CYRIX_ARR);
		c->coma_bug = 1;
		break;
	case 4: {  // MediaGX/GXm or Geode GXm/GXLV/GX1
		printk(KERN_INFO "Working around Cyrix MediaGX virtual DMA bugs.\n");
		isa_dma_bridge_buggy = 2;
		// The 5510/5520 companion at device 0x12 stops the TSC in its power states; the TSC
		// set-up, later, marks it unstable.
		if (read_pci_config_16(0, 0x12, 0, PCI_VENDOR_ID) == 0x1078) {
			u16 device = read_pci_config_16(0, 0x12, 0, PCI_DEVICE_ID);
			if (device == 0x0000 || device == 0x0002)
				tsc_unstable_reason = "cyrix 5510/5520 detected";
		}
		c->x86_cache_size = 16;
		if (c->cpuid_level == 2) {
			setCx86(CX86_CCR7, getCx86(CX86_CCR7) | 1);  // MMX extensions
			if ((dir1 >= 0x30 && dir1 <= 0x6f) || (dir1 >= 0x80 && dir1 <= 0x8f))
				geode_configure();
			return;
		}
		cb[2] = (dir0_lsn & 1) ? '3' : '4';
		p = cb + 2;
		c->x86_model = (dir1 & 0x20) ? 1 : 2;
		break;
	}
	case 5: {  // 6x86MX/M II
		if (dir1 > 7) {
			dir0_msn++;  // M II
			setCx86(CX86_CCR7, getCx86(CX86_CCR7) | 1);
		} else {
			c->coma_bug = 1;
		}
		int tmp = (!(dir0_lsn & 7) || (dir0_lsn & 1)) ? 2 : 0;
		cb[tmp] = cyrix_model_mult2[dir0_lsn & 7];
		p = cb + tmp;
		if ((dir1 & 0x0f) > 4 || (dir1 & 0xf0) == 0x20)
			c->x86_model++;
		set_cpu_cap(c, X86_FEATURE_CYRIX_ARR);
		break;
	}
	case 0xf:  // a 486 without device-id registers
		switch (dir0_lsn) {
		case 0xd:
			dir0_msn = 0;
			p = Cx486_name[c->hard_math ? 1 : 0];
			break;
		case 0xe:
			dir0_msn = 0;
			p = Cx486S_name[0];
			break;
		}
		break;
	default:
		dir0_msn = 7;
		break;
	}
	strcpy(buf, Cx86_model[dir0_msn & 7]);
	if (p)
		strcat(buf, p);
}

void init_nsc(cpuinfo_x86 *c)
{
	// The Geode GX2 reports its caches AMD-style; the others are Cyrix parts.
	if (c->x86 == 5 && c->x86_model == 5)
		display_cacheinfo(c);
	else
		init_cyrix(c);
}

void cyrix_identify(cpuinfo_x86 *c)
{
	if (c->x86 != 4 || !test_cyrix_52div())
		return;
	strcpy(c->x86_vendor_id, "CyrixInstead");
	c->x86_vendor = X86_VENDOR_CYRIX;

	u8 dir0, dir1;
	do_cyrix_devid(&dir0, &dir1);
	dir0 >>= 4;
	if (dir0 == 5 || dir0 == 3) {
		printk(KERN_INFO "Enabling CPUID on Cyrix processor.\n");
		unsigned long flags = arch_local_irq_save();
		u8 ccr3 = open_mapen();
		setCx86(CX86_CCR4, getCx86(CX86_CCR4) | 0x80);
		setCx86(CX86_CCR3, ccr3);
		arch_local_irq_restore(flags);
	}
}

const cpu_dev cyrix_cpu_dev = {
	.c_vendor = "Cyrix",
	.c_ident = {"CyrixInstead", nullptr},
	.c_models = {},
	.c_early_init = early_init_cyrix,
	.c_init = init_cyrix,
	.c_identify = cyrix_identify,
	.c_size_cache = nullptr,
	.c_x86_vendor = X86_VENDOR_CYRIX,
};

const cpu_dev nsc_cpu_dev = {
	.c_vendor = "NSC",
	.c_ident = {"Geode by NSC", nullptr},
	.c_models = {},
	.c_early_init = nullptr,
	.c_init = init_nsc,
	.c_identify = nullptr,
	.c_size_cache = nullptr,
	.c_x86_vendor = X86_VENDOR_NSC,
};

}  // extern "C"
