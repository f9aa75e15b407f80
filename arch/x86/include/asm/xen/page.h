// Frame translation of a paravirtualised Xen guest: its pseudo-physical frames (pfn) against
// the machine frames (mfn) Xen gave it, through the p2m table one way and Xen's read-only
// machine-to-physical table the other.
#pragma once

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <quorv/types.h>
#include <quorv/xen/xen.h>

#define INVALID_P2M_ENTRY (~0UL)
#define FOREIGN_FRAME_BIT (1UL << 31)
#define P2M_ENTRIES_PER_PAGE (PAGE_SIZE / sizeof(unsigned long))
#define MAX_P2M_PFN 0x800000UL
#define TOP_ENTRIES (MAX_P2M_PFN / P2M_ENTRIES_PER_PAGE)
// Xen's machine-to-physical table, mapped read-only into every guest.
#define MACH2PHYS_VIRT_START 0xf5800000UL
#define machine_to_phys_mapping ((const unsigned long *)MACH2PHYS_VIRT_START)
// The frame bits of an entry as Xen reads them (bits 12 to 43).
#define XEN_PTE_MFN_MASK 0x00000ffffffff000ULL

extern "C" {
unsigned long get_phys_to_machine(unsigned long pfn);
void set_phys_to_machine(unsigned long pfn, unsigned long mfn);
void xen_build_dynamic_phys_to_machine(void);
void xen_build_mfn_list_list(void);
void xen_setup_mfn_list_list(void);
// Machine address of a kernel virtual address, direct-mapped or not.
u64 arbitrary_virt_to_machine(void *vaddr);
unsigned long arbitrary_virt_to_mfn(void *vaddr);
// Maps a machine frame (not the guest's own memory) at a kernel address.
void set_pte_mfn(unsigned long vaddr, unsigned long mfn, pgprot_t flags);
}

inline unsigned long pfn_to_mfn(unsigned long pfn)
{
	if (xen_feature(XENFEAT_auto_translated_physmap))
		return pfn;
	return get_phys_to_machine(pfn) & ~FOREIGN_FRAME_BIT;
}

inline unsigned long mfn_to_pfn(unsigned long mfn)
{
	if (xen_feature(XENFEAT_auto_translated_physmap))
		return mfn;
	return machine_to_phys_mapping[mfn];
}

inline unsigned long virt_to_mfn(const void *v) { return pfn_to_mfn(__pa(v) >> PAGE_SHIFT); }
inline u64 virt_to_machine(const void *v)
{
	return ((u64)virt_to_mfn(v) << PAGE_SHIFT) | ((unsigned long)v & ~PAGE_MASK);
}
