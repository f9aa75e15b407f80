// The boot-time half of code patching and writes into protected text: both need the
// machine's own mappings and the image's linker tables.
#include <asm/alternative.h>
#include <asm/fixmap.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

extern "C" {

void *text_poke(void *addr, const void *opcode, size_t len)
{
	unsigned long start = (unsigned long)addr;
	page *pages[2];

	if (start >= PAGE_OFFSET && start < (unsigned long)high_memory) {
		pages[0] = virt_to_page(addr);
		WARN_ON(!PageReserved(pages[0]));
		pages[1] = virt_to_page((u8 *)addr + PAGE_SIZE);
	} else {
		pages[0] = vmalloc_to_page(addr);
		pages[1] = vmalloc_to_page((u8 *)addr + PAGE_SIZE);
	}
	BUG_ON(!pages[0]);
	// Only a write that crosses into the next page needs the second alias.
	if (((start & ~PAGE_MASK) + len) <= PAGE_SIZE)
		pages[1] = nullptr;

	unsigned long flags;
	local_irq_save(flags);
	u8 *vaddr = (u8 *)set_fixmap(FIX_TEXT_POKE0, (phys_addr_t)page_to_pfn(pages[0]) << PAGE_SHIFT);
	if (pages[1])
		set_fixmap(FIX_TEXT_POKE1, (phys_addr_t)page_to_pfn(pages[1]) << PAGE_SHIFT);
	memcpy(vaddr + (start & ~PAGE_MASK), opcode, len);
	clear_fixmap(FIX_TEXT_POKE0);
	if (pages[1])
		clear_fixmap(FIX_TEXT_POKE1);
	local_flush_tlb();
	sync_core();
	// The alias is gone; what the real address shows is what the processor executes.
	for (size_t i = 0; i < len; i++)
		BUG_ON(((const u8 *)addr)[i] != ((const u8 *)opcode)[i]);
	local_irq_restore(flags);
	return addr;
}

void __init alternative_instructions(void)
{
	// No NMI handler may run code that is being rewritten.
	stop_nmi();

	apply_alternatives(__alt_instructions, __alt_instructions_end);

	if (num_possible_cpus() <= 1)
		smp_alt_once = 1;

	if (smp_alt_once) {
		if (num_possible_cpus() == 1) {
			printk(KERN_INFO "SMP alternatives: switching to UP code\n");
			alternatives_mark_up(1);
			alternatives_unlock(__smp_locks, __smp_locks_end, (u8 *)_text, (u8 *)_etext);
		}
	} else {
		alternatives_smp_module_add(nullptr, "core kernel", __smp_locks, __smp_locks_end, (u8 *)_text,
					    (u8 *)_etext);
		if (num_present_cpus() == 1 || setup_max_cpus <= 1)
			alternatives_smp_switch(0);
	}

	apply_paravirt(__parainstructions, __parainstructions_end);

	if (smp_alt_once)
		free_init_pages("SMP alternatives", (unsigned long)__smp_locks,
				PAGE_ALIGN((unsigned long)__smp_locks_end));

	restart_nmi();
}

} // extern "C"
