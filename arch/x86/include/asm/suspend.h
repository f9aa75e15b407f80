// The processor state a sleep saves and restores, and the registers the low-level sleep and
// hibernation paths keep in globals of their own.
#pragma once

#include <asm/desc_defs.h>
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
}
