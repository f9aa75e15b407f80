// The processor operations of a Xen guest: the paravirt slots whose state Xen keeps.
#pragma once

#include <asm/desc_defs.h>
#include <quorv/compiler.h>
#include <quorv/types.h>
#include <stddef.h>

// The shared trap table holds every gate plus the terminator.
#define XEN_TRAP_TABLE_SIZE 257

extern "C" {
struct task_struct;
struct thread_struct;
struct tss_struct;

// A Xen trap record; a table ends with a record whose address is 0.
struct trap_info {
	u8 vector;
	u8 flags;  // bits 0-1: privilege allowed to raise it; bit 2: events masked on entry
	u16 cs;
	unsigned long address;
};
static_assert(sizeof(trap_info) == 8 && offsetof(trap_info, address) == 4);

extern unsigned int cpuid_leaf1_ecx_mask;
extern unsigned int cpuid_leaf1_edx_mask;

bool cvt_gate_to_trap(int vector, const gate_desc *gate, trap_info *info);
void xen_convert_trap_info(const desc_ptr *desc, trap_info *traps);
void xen_copy_trap_info(trap_info *traps);

void __regparm3 xen_load_idt(const desc_ptr *dtr);
void __regparm3 xen_load_gdt(const desc_ptr *dtr);
void __regparm3 xen_load_gdt_boot(const desc_ptr *dtr);
void __regparm3 xen_alloc_ldt(desc_struct *ldt, unsigned entries);
void __regparm3 xen_free_ldt(desc_struct *ldt, unsigned entries);
void set_aliased_prot(void *v, u64 prot);
void __regparm3 xen_write_idt_entry(gate_desc *table, int entry, const gate_desc *gate);
void __regparm3 xen_write_gdt_entry(desc_struct *table, int entry, const void *desc, int type);
void __regparm3 xen_write_gdt_entry_boot(desc_struct *table, int entry, const void *desc, int type);
void __regparm3 xen_write_ldt_entry(desc_struct *table, int entry, const void *desc);
void __regparm3 xen_set_ldt(const void *addr, unsigned entries);
void __regparm3 xen_load_tls(thread_struct *t, unsigned int cpu);
void __regparm3 xen_load_sp0(tss_struct *tss, thread_struct *t);
void __regparm3 xen_write_cr0(unsigned long cr0);
void __regparm3 xen_clts(void);
unsigned long __regparm3 xen_read_cr0(void);
void __regparm3 xen_write_cr4(unsigned long cr4);
unsigned long __regparm3 xen_get_debugreg(int reg);
void __regparm3 xen_set_debugreg(int reg, unsigned long val);
void __regparm3 xen_set_iopl_mask(unsigned mask);
unsigned long __regparm3 xen_store_tr(void);
void __regparm3 xen_io_delay(void);
void __regparm3 xen_cpuid(unsigned int *ax, unsigned int *bx, unsigned int *cx, unsigned int *dx);
int __regparm3 xen_write_msr_safe(unsigned int msr, unsigned low, unsigned high);
void __regparm3 xen_end_context_switch(task_struct *next);
}
