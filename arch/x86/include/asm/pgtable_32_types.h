// The kernel's virtual layout above the direct mapping, computed from the end of low memory
// and the movable top of the fixed mappings, and the PAE page-table geometry and entry bits.
#pragma once

// The identity attributes of the first pass over the direct mapping, which the boot page
// tables of the entry assembly also use: the rest of this header is C++.
#define PTE_IDENT_ATTR 0x003  // present, writable
#define PDE_IDENT_ATTR 0x067  // present, writable, user, accessed, dirty

#ifndef __ASSEMBLER__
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
// Entry bits the processor supports (global, no-execute).
extern u64 __supported_pte_mask;
}

#define VMALLOC_OFFSET (8UL << 20)
#define VMALLOC_START ((unsigned long)high_memory + VMALLOC_OFFSET)
// The 512-page persistent-kmap window: 1025 + 513 pages below the fixmap top, 2 MB aligned.
#define LAST_PKMAP 512
#define PKMAP_BASE ((__FIXADDR_TOP - 0x602000UL) & ~0x1fffffUL)
#define VMALLOC_END (PKMAP_BASE - 2 * 4096UL)
// The most the direct mapping may cover.
#define MAXMEM (VMALLOC_END - PAGE_OFFSET - __VMALLOC_RESERVE)
#define MAXMEM_PFN (MAXMEM >> PAGE_SHIFT)

// PAE: four top-level entries of 1 GB, 512 middle entries of 2 MB, 512 entries of 4 KB.
#define PGDIR_SHIFT 30
#define PMD_SHIFT 21
#define PTRS_PER_PGD 4
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512
#define KERNEL_PGD_BOUNDARY 3
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PGDIR_MASK (~(PGDIR_SIZE - 1))
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))

#define _PAGE_PRESENT 0x001ULL
#define _PAGE_RW 0x002ULL
#define _PAGE_USER 0x004ULL
#define _PAGE_PWT 0x008ULL
#define _PAGE_PCD 0x010ULL
#define _PAGE_ACCESSED 0x020ULL
#define _PAGE_DIRTY 0x040ULL
#define _PAGE_PSE 0x080ULL
#define _PAGE_GLOBAL 0x100ULL
#define _PAGE_IOMAP 0x400ULL  // software bit: a kernel I/O mapping
#define _PAGE_PROTNONE _PAGE_GLOBAL  // present to the kernel, refused to the processor
#define _PAGE_NX (1ULL << 63)
#define PTE_PFN_MASK 0x000ffffffffff000ULL
#define PTE_FLAGS_MASK (~PTE_PFN_MASK)

// Cache types as entry bits.
#define _PAGE_CACHE_MASK (_PAGE_PCD | _PAGE_PWT)
#define _PAGE_CACHE_WB 0ULL
#define _PAGE_CACHE_WC _PAGE_PWT
#define _PAGE_CACHE_UC_MINUS _PAGE_PCD
#define _PAGE_CACHE_UC (_PAGE_PCD | _PAGE_PWT)

#define _KERNPG_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _PAGE_TABLE (_KERNPG_TABLE | _PAGE_USER)

// Kernel protections before masking with __supported_pte_mask.
#define __PAGE_KERNEL_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_GLOBAL)
#define __PAGE_KERNEL (__PAGE_KERNEL_EXEC | _PAGE_NX)
#define __PAGE_KERNEL_RO (__PAGE_KERNEL & ~_PAGE_RW)
#define __PAGE_KERNEL_RX (__PAGE_KERNEL_EXEC & ~_PAGE_RW)
#define __PAGE_KERNEL_LARGE (__PAGE_KERNEL | _PAGE_PSE)
#define __PAGE_KERNEL_LARGE_EXEC (__PAGE_KERNEL_EXEC | _PAGE_PSE)
#define __PAGE_KERNEL_IO (__PAGE_KERNEL | _PAGE_IOMAP)
#define __PAGE_KERNEL_IO_NOCACHE (__PAGE_KERNEL_IO | _PAGE_CACHE_UC)
#define __PAGE_KERNEL_IO_UC_MINUS (__PAGE_KERNEL_IO | _PAGE_CACHE_UC_MINUS)
#define __PAGE_KERNEL_IO_WC (__PAGE_KERNEL_IO | _PAGE_CACHE_WC)
static_assert((__PAGE_KERNEL_EXEC) == 0x163 && (__PAGE_KERNEL_LARGE_EXEC) == 0x1e3);
static_assert((__PAGE_KERNEL_IO & 0xfff) == 0x563 && (__PAGE_KERNEL_IO_WC & 0xfff) == 0x56b &&
	      (__PAGE_KERNEL_IO_UC_MINUS & 0xfff) == 0x573 && (__PAGE_KERNEL_IO_NOCACHE & 0xfff) == 0x57b);
#endif
