// The kernel's virtual layout above the direct mapping, computed from the end of low memory
// and the movable top of the fixed mappings.
#pragma once

#include <asm/page_types.h>
#include <asm/pgtable_types.h>

extern "C" {
// End of the directly mapped low memory (a kernel address).
extern void *high_memory;
// Top of the fixed-mapping area; lowered by "reservetop" or a hypervisor.
extern unsigned long __FIXADDR_TOP;
// Room kept for vmalloc below the persistent-kmap window.
extern unsigned long __VMALLOC_RESERVE;
// The boot page directory, which is also the kernel's own (init_mm's).
extern pgd_t swapper_pg_dir[];
}

#define VMALLOC_OFFSET (8UL << 20)
#define VMALLOC_START ((unsigned long)high_memory + VMALLOC_OFFSET)
// The 512-page persistent-kmap window: 1025 + 513 pages below the fixmap top, 2 MB aligned.
#define PKMAP_BASE ((__FIXADDR_TOP - 0x602000UL) & ~0x1fffffUL)
#define VMALLOC_END (PKMAP_BASE - 2 * 4096UL)
// The most the direct mapping may cover.
#define MAXMEM (VMALLOC_END - PAGE_OFFSET - __VMALLOC_RESERVE)

// PAE: four top-level entries of 1 GB, 512 middle entries of 2 MB, 512 entries of 4 KB.
#define PGDIR_SHIFT 30
#define PMD_SHIFT 21
#define PTRS_PER_PGD 4
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))

#define _PAGE_PRESENT 0x001ULL
#define _PAGE_RW 0x002ULL
#define _PAGE_USER 0x004ULL
#define _PAGE_PSE 0x080ULL
#define _PAGE_GLOBAL 0x100ULL
#define _PAGE_PROTNONE _PAGE_GLOBAL  // present to the kernel, refused to the processor
#define _PAGE_NX (1ULL << 63)
#define PTE_PFN_MASK 0x000ffffffffff000ULL
