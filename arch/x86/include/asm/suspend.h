// The processor state a sleep saves and restores, and the registers the low-level sleep and
// hibernation paths keep in globals of their own.
#pragma once

#include <asm/desc_defs.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <quorv/types.h>

extern "C" {
struct saved_context {
	u16 es, fs, gs, ss;
	unsigned long cr0, cr2, cr3, cr4;
	u64 misc_enable;
	bool misc_enable_saved;
	desc_ptr gdt;
	desc_ptr idt;
	u16 ldt;
	u16 tss;
	unsigned long tr;
	unsigned long safety;
	unsigned long return_address;
} __attribute__((packed));

extern saved_context saved_context;
extern unsigned long saved_context_esp, saved_context_ebx, saved_context_ebp, saved_context_esi,
	saved_context_edi, saved_context_eflags;

void save_processor_state(void);
void restore_processor_state(void);

// Hibernation: the registers kept in the image, then the image made (a restore comes back out
// of here with 0); the jump into a loaded image, returning only when it cannot be made.
int swsusp_arch_suspend(void);
int swsusp_arch_resume(void);
// Copies the pages loaded elsewhere into place and returns into the saved kernel.
void restore_image(void);
// The temporary top-level table of a restore: low memory mapped at the kernel's address.
extern pgd_t *resume_pg_dir;
extern unsigned char empty_zero_page[PAGE_SIZE];
int resume_set_up_mappings(pgd_t *pgd_base);
}
