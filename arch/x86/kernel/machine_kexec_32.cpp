// The PC half of kexec: a private PAE table that keeps the control page mapped at its virtual
// and its physical address while paging goes off, the relocation code copied into that page,
// and the jump.
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/desc_defs.h>
#include <asm/irqflags.h>
#include <asm/kexec_layout.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/segment.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kexec.h>
#include <quorv/mm.h>
#include <quorv/string.h>

namespace {

constexpr size_t KEXEC_CONTROL_CODE_MAX_SIZE = 2048;
constexpr u64 PRESENT = 0x001;
constexpr u64 PAGE_TABLE_ATTRS = 0x067;   // present, writable, user, accessed, dirty
constexpr u64 KERNEL_PAGE_ATTRS = 0x163;  // present, writable, accessed, dirty, global

unsigned long kexec_page_list[KEXEC_PAGE_LIST_WORDS];

void machine_kexec_free_page_tables(kimage *image)
{
	u64 **tables[] = {&image->arch.pgd, &image->arch.pmd0, &image->arch.pmd1, &image->arch.pte0, &image->arch.pte1};
	for (u64 **t : tables) {
		if (*t)
			free_page((unsigned long)*t);
		*t = nullptr;
	}
}

u64 *table_at(u64 entry) { return static_cast<u64 *>(__va((unsigned long)(entry & PAGE_MASK))); }

void machine_kexec_page_table_set_one(u64 *pgd, u64 *pmd, u64 *pte, unsigned long vaddr, unsigned long paddr)
{
	u64 *top = &pgd[vaddr >> 30];
	if (!(*top & PRESENT))
		*top = __pa(pmd) | PRESENT;
	u64 *dir = &table_at(*top)[(vaddr >> 21) & 511];
	if (!(*dir & PRESENT))
		*dir = __pa(pte) | PAGE_TABLE_ATTRS;
	table_at(*dir)[(vaddr >> 12) & 511] = paddr | (KERNEL_PAGE_ATTRS & __supported_pte_mask);
}

// Every segment register to the kernel's own selectors, then no descriptor tables at all:
// nothing of this kernel's may be used past the jump.
void load_segments_and_forget_tables(void)
{
	__asm__ __volatile__("ljmp %0, $1f\n"
			     "1:\n"
			     "movl %1, %%eax\n"
			     "movl %%eax, %%ds\n"
			     "movl %%eax, %%es\n"
			     "movl %%eax, %%fs\n"
			     "movl %%eax, %%gs\n"
			     "movl %%eax, %%ss\n"
			     :
			     : "i"(__KERNEL_CS), "i"(__KERNEL_DS)
			     : "eax", "memory");
	desc_ptr none = {0, 0};
	__asm__ __volatile__("lgdt %0" : : "m"(none));
	__asm__ __volatile__("lidt %0" : : "m"(none));
}

}  // namespace

extern "C" {

int machine_kexec_prepare(kimage *image)
{
	if (nx_enabled)
		set_pages_x(image->control_code_page, 1);
	u64 **tables[] = {&image->arch.pgd, &image->arch.pmd0, &image->arch.pmd1, &image->arch.pte0, &image->arch.pte1};
	for (u64 **t : tables) {
		*t = reinterpret_cast<u64 *>(get_zeroed_page(GFP_KERNEL));
		if (!*t) {
			machine_kexec_free_page_tables(image);
			return -ENOMEM;
		}
	}
	void *control_page = page_address(image->control_code_page);
	machine_kexec_page_table_set_one(image->arch.pgd, image->arch.pmd0, image->arch.pte0, (unsigned long)control_page,
			   __pa(control_page));
	machine_kexec_page_table_set_one(image->arch.pgd, image->arch.pmd1, image->arch.pte1, __pa(control_page),
			   __pa(control_page));
	return 0;
}

void machine_kexec_cleanup(kimage *image)
{
	if (nx_enabled && image->control_code_page)
		set_pages_nx(image->control_code_page, 1);
	machine_kexec_free_page_tables(image);
}

void machine_kexec(kimage *image)
{
	local_irq_disable();
	void *control_page = page_address(image->control_code_page);
	memcpy(control_page, reinterpret_cast<const void *>(relocate_kernel), KEXEC_CONTROL_CODE_MAX_SIZE);
	kexec_page_list[PA_CONTROL_PAGE] = __pa(control_page);
	kexec_page_list[VA_CONTROL_PAGE] = (unsigned long)control_page;
	kexec_page_list[PA_PGD] = __pa(image->arch.pgd);
	if (image->type == KEXEC_TYPE_DEFAULT)
		kexec_page_list[PA_SWAP_PAGE] = page_to_pfn(image->swap_page) << PAGE_SHIFT;
	load_segments_and_forget_tables();
	auto *relocate = reinterpret_cast<decltype(&relocate_kernel)>(control_page);
	relocate((unsigned long)image->head, kexec_page_list, image->start, cpu_has_pae, 0);
	__builtin_unreachable();
}

void arch_crash_save_vmcoreinfo(void) { vmcoreinfo_append_str("CONFIG_%s=y\n", "X86_PAE"); }

}  // extern "C"
