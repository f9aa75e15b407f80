// The real-mode start of secondary CPUs: the low pages it needs, its copy at 0x6000 and the
// page directory that maps the kernel both where it runs and where the CPU enters it.
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/trampoline.h>
#include <quorv/string.h>

extern "C" {
extern const unsigned char trampoline_data[];
extern const unsigned char trampoline_end[];

unsigned char *trampoline_base = (unsigned char *)__va(TRAMPOLINE_BASE);
alignas(PAGE_SIZE) pgd_t trampoline_pg_dir[PTRS_PER_PGD];

void reserve_trampoline_memory(void)
{
	reserve_early(PAGE_SIZE, PAGE_SIZE + PAGE_SIZE, "EX TRAMPOLINE");
	reserve_early(TRAMPOLINE_BASE, TRAMPOLINE_BASE + TRAMPOLINE_SIZE, "TRAMPOLINE");
}

unsigned long setup_trampoline(void)
{
	memcpy(trampoline_base, trampoline_data, trampoline_end - trampoline_data);
	return TRAMPOLINE_BASE;
}

void clone_pgd_range(pgd_t *dst, const pgd_t *src, int count)
{
	memcpy(dst, src, count * sizeof(pgd_t));
}

void setup_trampoline_page_table(void)
{
	// The woken CPU turns paging on while it runs at its physical address.
	clone_pgd_range(trampoline_pg_dir + KERNEL_PGD_BOUNDARY, swapper_pg_dir + KERNEL_PGD_BOUNDARY,
			PTRS_PER_PGD - KERNEL_PGD_BOUNDARY);
	clone_pgd_range(trampoline_pg_dir, swapper_pg_dir + KERNEL_PGD_BOUNDARY,
			PTRS_PER_PGD - KERNEL_PGD_BOUNDARY);
}
}
