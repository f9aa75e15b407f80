// The real-mode trampoline that secondary CPUs start in.
#pragma once

#include <asm/pgtable_types.h>

#define TRAMPOLINE_BASE 0x6000
#define TRAMPOLINE_SIZE 0x1000

extern "C" {
// Where the trampoline is copied (physical TRAMPOLINE_BASE), and the directory it pages with.
extern unsigned char *trampoline_base;
extern pgd_t trampoline_pg_dir[];

void reserve_trampoline_memory(void);
// Copies the trampoline into place; its physical address.
unsigned long setup_trampoline(void);
void setup_trampoline_page_table(void);
void clone_pgd_range(pgd_t *dst, const pgd_t *src, int count);
}
