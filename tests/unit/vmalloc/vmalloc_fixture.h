// An empty vmalloc window for every test, over the host page pool and its kernel page
// tables; the window's addresses are not host memory, so tests read what is mapped there
// through the page tables.
#pragma once

#include <gtest/gtest.h>

#include "page_pool_host.h"

#include <asm/pgtable.h>
#include <quorv/boot_services.h>
#include <quorv/mm.h>
#include <quorv/radix-tree.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

class vmalloc_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool radix_ready;
		if (!radix_ready) {
			radix_tree_init();
			radix_ready = true;
		}
		saved_gfp_mask = gfp_allowed_mask;
		gfp_allowed_mask = 0x7fffff;
		restart();
		base_pages = host_pages_in_use();
	}

	void TearDown() override { gfp_allowed_mask = saved_gfp_mask; }

	// Forgets every range and area and starts the window again.
	static void restart()
	{
		vmap_area_root = RB_ROOT;
		INIT_LIST_HEAD(&vmap_area_list);
		vmlist = nullptr;
		vmap_lazy_nr.counter = 0;
		vmap_initialized = 0;
		INIT_RADIX_TREE(&vmap_block_tree, GFP_ATOMIC);
		vmalloc_init();
	}

	gfp_t saved_gfp_mask;
	unsigned base_pages;
};

inline unsigned long addr_of(const void *p) { return (unsigned long)p; }

// The entry that maps a window address, or null when there is no page table for it.
inline pte_t *pte_of(unsigned long a)
{
	pud_t *pud = pud_offset(pgd_offset_k(a), a);
	if (pud_none(*pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, a);
	if (pmd_none(*pmd))
		return nullptr;
	return pte_offset_kernel(pmd, a);
}

inline bool mapped(unsigned long a) { return vmalloc_to_page((void *)a) != nullptr; }

// The host memory behind a mapped window address.
inline unsigned char *backing(unsigned long a)
{
	return (unsigned char *)page_address(vmalloc_to_page((void *)a)) + (a & ~PAGE_MASK);
}

inline vm_struct *area_of(const void *addr)
{
	vmap_area *va = find_vmap_area(addr_of(addr));
	return va && (va->flags & VM_VM_AREA) ? (vm_struct *)va->private_ : nullptr;
}
