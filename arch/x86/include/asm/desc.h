// The per-CPU global descriptor table and access to its entries.
#pragma once

#include <asm/desc_defs.h>
#include <asm/segment.h>

struct gdt_page {
	desc_struct gdt[GDT_ENTRIES];
} __attribute__((aligned(4096)));

// The boot CPU's table, filled at entry. Until secondary CPUs are brought up with tables of
// their own, every CPU number resolves to it.
extern "C" struct gdt_page gdt_page;

inline desc_struct *get_cpu_gdt_table(unsigned int cpu)
{
	return gdt_page.gdt;
}
