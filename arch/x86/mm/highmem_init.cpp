// High memory at start-up on x86: the page tables of the atomic and persistent kmap windows
// (set up with the kernel page tables), and the hand-over of high frames to the allocator.
#include <asm/highmem.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>

extern "C" {
pte_t *kmap_pte;
pgprot_t kmap_prot;
pte_t *pkmap_page_table;

// Frees every frame of [start_pfn, end_pfn) that the early node map lists and that has a
// descriptor, counting it in totalhigh_pages.
void add_highpages_with_active_regions(int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		if (early_node_map[i].nid != nid)
			continue;
		unsigned long s = max(early_node_map[i].start_pfn, start_pfn);
		unsigned long e = min(early_node_map[i].end_pfn, end_pfn);
		for (unsigned long pfn = s; pfn < e && pfn < max_mapnr; pfn++) {
			page *pg = pfn_to_page(pfn);
			ClearPageReserved(pg);
			init_page_count(pg);
			__free_page(pg);
			totalhigh_pages++;
		}
	}
}
}
