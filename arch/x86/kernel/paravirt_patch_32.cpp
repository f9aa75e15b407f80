// The native patcher: sites of the eleven operations that are one or two instructions get
// the instructions themselves; every other site goes to the generic patcher.
#include <asm/paravirt_types.h>

// Each template lies between a start and an end marker in read-only data.
#define DEF_NATIVE(ops, name, code)                                                  \
	extern "C" const char start_##ops##_##name[], end_##ops##_##name[];          \
	__asm__(".pushsection .rodata\n"                                             \
		".globl start_" #ops "_" #name "\n"                                  \
		"start_" #ops "_" #name ":\n\t" code "\n"                            \
		".globl end_" #ops "_" #name "\n"                                    \
		"end_" #ops "_" #name ":\n"                                          \
		".popsection")

DEF_NATIVE(pv_irq_ops, irq_disable, "cli");
DEF_NATIVE(pv_irq_ops, irq_enable, "sti");
DEF_NATIVE(pv_irq_ops, restore_fl, "push %eax; popf");
DEF_NATIVE(pv_irq_ops, save_fl, "pushf; pop %eax");
DEF_NATIVE(pv_cpu_ops, iret, "iret");
DEF_NATIVE(pv_cpu_ops, irq_enable_sysexit, "sti; sysexit");
DEF_NATIVE(pv_mmu_ops, read_cr2, "mov %cr2, %eax");
DEF_NATIVE(pv_mmu_ops, write_cr3, "mov %eax, %cr3");
DEF_NATIVE(pv_mmu_ops, read_cr3, "mov %cr3, %eax");
DEF_NATIVE(pv_cpu_ops, clts, "clts");
DEF_NATIVE(pv_cpu_ops, read_tsc, "rdtsc");

extern "C" unsigned native_patch(u8 type, u16 clobbers, void *buf, unsigned long addr, unsigned len)
{
	const char *start, *end;

	switch (type) {
#define PATCH_SITE(ops, name)                                   \
	case PARAVIRT_PATCH(ops.name):                          \
		start = start_##ops##_##name;                   \
		end = end_##ops##_##name;                       \
		break;
	PATCH_SITE(pv_irq_ops, irq_disable)
	PATCH_SITE(pv_irq_ops, irq_enable)
	PATCH_SITE(pv_irq_ops, restore_fl)
	PATCH_SITE(pv_irq_ops, save_fl)
	PATCH_SITE(pv_cpu_ops, iret)
	PATCH_SITE(pv_cpu_ops, irq_enable_sysexit)
	PATCH_SITE(pv_mmu_ops, read_cr2)
	PATCH_SITE(pv_mmu_ops, read_cr3)
	PATCH_SITE(pv_mmu_ops, write_cr3)
	PATCH_SITE(pv_cpu_ops, clts)
	PATCH_SITE(pv_cpu_ops, read_tsc)
#undef PATCH_SITE
	default:
		return paravirt_patch_default(type, clobbers, buf, addr, len);
	}
	return paravirt_patch_insns(buf, len, start, end);
}
