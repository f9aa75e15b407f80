// The per-CPU global descriptor table, the interrupt descriptor table and the gates in it.
#pragma once

#include <asm/desc_defs.h>
#include <asm/irq_vectors.h>
#include <asm/paravirt.h>
#include <asm/segment.h>
#include <quorv/extable.h>
#include <quorv/percpu.h>

struct gdt_page {
	desc_struct gdt[GDT_ENTRIES];
} __attribute__((aligned(4096)));

// Each CPU's own table, a per-CPU copy of the boot CPU's (filled at entry); before the per-CPU
// areas exist every CPU number resolves to the one in the section.
extern "C" __typeof__(struct gdt_page) per_cpu__gdt_page;

inline desc_struct *get_cpu_gdt_table(unsigned int cpu)
{
	return per_cpu(gdt_page, cpu).gdt;
}

// Gate types: the type byte of the gate's second word (present, privilege, kind).
#define GATE_INTERRUPT 0x8e       // interrupt gate, privilege 0
#define GATE_INTERRUPT_USER 0xee  // interrupt gate callable from privilege 3
#define GATE_TRAP_USER 0xef       // trap gate callable from privilege 3
#define GATE_TASK 0x85            // task gate

#define IDT_ENTRIES 256
#define SYSCALL_VECTOR 0x80

extern "C" {
// The processor's interrupt table, written only through write_idt_entry, and the operand
// that loads it.
extern gate_desc idt_table[IDT_ENTRIES];
extern desc_ptr idt_descr;
// Vectors the external-interrupt allocator must not hand out.
extern unsigned long used_vectors[IDT_ENTRIES / 32];
}

// A gate to offset `func` in segment `seg` with the given type byte; a task gate names only
// its task-state segment.
constexpr gate_desc pack_gate(unsigned type, unsigned long func, unsigned seg)
{
	return {(u32)(seg << 16) | (u32)(func & 0xffff), (u32)(func & 0xffff0000) | (type << 8)};
}

inline void set_gate(unsigned int vector, unsigned type, const void *addr, unsigned seg)
{
	gate_desc g = pack_gate(type, (unsigned long)addr, seg);
	write_idt_entry(idt_table, vector, &g);
}
inline void set_intr_gate(unsigned int n, const void *addr) { set_gate(n, GATE_INTERRUPT, addr, __KERNEL_CS); }
inline void set_system_intr_gate(unsigned int n, const void *addr)
{
	set_gate(n, GATE_INTERRUPT_USER, addr, __KERNEL_CS);
}
inline void set_system_trap_gate(unsigned int n, const void *addr)
{
	set_gate(n, GATE_TRAP_USER, addr, __KERNEL_CS);
}
inline void set_task_gate(unsigned int n, unsigned tss_selector)
{
	gate_desc g = pack_gate(GATE_TASK, 0, tss_selector);
	write_idt_entry(idt_table, n, &g);
}

// The task-state segment descriptor of this size (the hardware part and the I/O bitmap).
#define TSS_DESC_LIMIT 0x206b
inline void set_tss_desc(unsigned int cpu, int entry, const void *addr)
{
	desc_struct d = pack_system_descriptor((unsigned long)addr, TSS_DESC_LIMIT, DESC_TSS);
	write_gdt_entry(get_cpu_gdt_table(cpu), entry, &d, DESC_TSS);
}

inline unsigned long get_desc_base(const desc_struct *d)
{
	return (d->a >> 16) | ((d->b & 0xff) << 16) | (d->b & 0xff000000);
}

#ifdef QUORV_IMAGE
// Loads a data segment register; a selector the processor refuses leaves the null one.
#define loadsegment(seg, value)                                            \
	__asm__ __volatile__("1:\tmovl %k0, %%" #seg "\n"                    \
			     "2:\n"                                          \
			     ".pushsection .text.fixup, \"ax\"\n"             \
			     "3:\tmovl %k1, %%" #seg "\n"                    \
			     "\tjmp 2b\n"                                    \
			     ".popsection\n" _ASM_EXTABLE(1b, 3b)            \
			     : : "r"(value), "r"(0) : "memory")
#else
// Host test programs keep their own segment registers.
#define loadsegment(seg, value) ((void)(value))
#endif

// The thread-local descriptor calls (do_set_thread_area and the rest).
#include <asm/ldt.h>
