// Fixed virtual mappings: slots at the top of the kernel address space whose addresses are
// known at build time, usable before the memory manager is up. Slot x lies x pages below the
// movable top __FIXADDR_TOP. The early ioremap slots and the write-protect test page exist
// only during boot; the slots below __end_of_permanent_fixed_addresses stay.
#pragma once

#include <asm/kmap_types.h>
#include <asm/pgtable_32_types.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

#define FIX_NR_CPUS 32
#define FIX_MAX_IO_APICS 64
#define FIX_BTMAPS_SLOTS 4
#define FIX_NR_BTMAPS 64
#define FIX_TOTAL_BTMAPS (FIX_NR_BTMAPS * FIX_BTMAPS_SLOTS)

enum fixed_addresses {
	FIX_HOLE,
	FIX_VDSO,
	FIX_DBGP_BASE,
	FIX_EARLYCON_MEM_BASE,  // the early serial console's registers
	FIX_APIC_BASE,
	FIX_IO_APIC_BASE_0,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + FIX_MAX_IO_APICS - 1,
	FIX_KMAP_BEGIN,  // atomic kmaps: KM_TYPE_NR slots per CPU
	FIX_KMAP_END = FIX_KMAP_BEGIN + (KM_TYPE_NR * FIX_NR_CPUS) - 1,
	FIX_PCIE_MCFG,
	FIX_PARAVIRT_BOOTMAP,
	FIX_TEXT_POKE1,
	FIX_TEXT_POKE0,
	__end_of_permanent_fixed_addresses,
	// The early ioremap slots start on a 256-slot boundary (they share one page table).
	FIX_BTMAP_END = 768,
	FIX_BTMAP_BEGIN = FIX_BTMAP_END + FIX_TOTAL_BTMAPS - 1,
	FIX_WP_TEST,
	__end_of_fixed_addresses
};
static_assert(FIX_VDSO == 1 && FIX_EARLYCON_MEM_BASE == 3 && FIX_APIC_BASE == 4);
static_assert(FIX_KMAP_BEGIN == 69 && FIX_KMAP_END == 676 && FIX_PARAVIRT_BOOTMAP == 678);
static_assert(FIX_TEXT_POKE0 == 680 && __end_of_permanent_fixed_addresses == 681);
static_assert(FIX_BTMAP_BEGIN == 1023 && FIX_WP_TEST == 1024 && __end_of_fixed_addresses == 1025);
static_assert(__end_of_permanent_fixed_addresses <= FIX_BTMAP_END);

#define FIXADDR_TOP ((unsigned long)__FIXADDR_TOP)
#define __FIXADDR_SIZE (__end_of_permanent_fixed_addresses << PAGE_SHIFT)
#define __FIXADDR_BOOT_SIZE (__end_of_fixed_addresses << PAGE_SHIFT)
#define FIXADDR_START (FIXADDR_TOP - __FIXADDR_SIZE)
#define FIXADDR_BOOT_START (FIXADDR_TOP - __FIXADDR_BOOT_SIZE)

inline unsigned long fix_to_virt(unsigned int idx) { return FIXADDR_TOP - ((unsigned long)idx << PAGE_SHIFT); }
inline unsigned long virt_to_fix(unsigned long vaddr) { return (FIXADDR_TOP - (vaddr & PAGE_MASK)) >> PAGE_SHIFT; }

extern "C" {
// Fixed mappings set so far.
extern int fixmaps_set;

void __regparm3 native_set_fixmap(unsigned idx, phys_addr_t phys, pgprot_t flags);
void __native_set_fixmap(unsigned idx, pte_t pte);
void reserve_top_address(unsigned long reserve);

// Maps the page that holds phys uncached at slot idx. Returns the slot's virtual address,
// or null for a slot that does not exist.
void *set_fixmap_nocache(unsigned int idx, phys_addr_t phys);
// Maps the page that holds phys at slot idx with the kernel's protection.
void *set_fixmap(unsigned int idx, phys_addr_t phys);
void clear_fixmap(unsigned int idx);
}
