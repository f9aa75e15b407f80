// An empty vmalloc window for every test, over the real page and object allocators on a fresh
// simulated machine (its RAM full of junk) and the kernel page tables; tests read what is
// mapped in the window through the page tables.
#pragma once

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "slub_fixture.h"
#include "kernel_mappings_host.h"
#include "ub_kmem_host.h"

#include <asm/pgtable.h>
#include <quorv/mm.h>
#include <quorv/radix-tree.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

// Pages taken from the page allocator for the window (mapped pages and page tables): the
// records' slabs do not count.
inline unsigned long window_pages_in_use()
{
	return fake_machine::pages_in_use() - fake_machine::zone_stat(NR_SLAB_UNRECLAIMABLE) -
	       fake_machine::zone_stat(NR_SLAB_RECLAIMABLE);
}

// Page tables under the window's middle directories.
inline unsigned long window_page_tables()
{
	unsigned long n = 0;
	for (unsigned i = pgd_index(VMALLOC_START); i <= pgd_index(VMALLOC_END - 1); i++) {
		pmd_t *pmd = pmd_offset(&swapper_pg_dir[i], 0);
		for (unsigned j = 0; j < PTRS_PER_PMD; j++)
			n += !pmd_none(pmd[j]);
	}
	return n;
}

class vmalloc_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_gfp_mask = gfp_allowed_mask;
		slub_restart();
		radix_tree_init();
		host_window_setup(fake_machine::ram_fd(), fake_machine::base_pfn(), fake_machine::max_pages);
		restart();
		base_pages = window_pages_in_use();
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
