// A remapping domain's multi-level page table: leaves found (interior tables made as needed,
// installed lock-free so that concurrent mappers never lose one), ranges cleared, tables
// freed, and runs of frames mapped from a physical range or a scatter list.
#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/intel-iommu.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>

#include <asm/atomic64.h>
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/current.h>
#include <asm/paravirt.h>

namespace {

inline unsigned int level_to_offset_bits(int level) { return (unsigned int)(level - 1) * LEVEL_STRIDE; }
inline unsigned int pfn_level_offset(u64 pfn, int level) { return (unsigned int)(pfn >> level_to_offset_bits(level)) & LEVEL_MASK; }
inline u64 level_size(int level) { return 1ull << level_to_offset_bits(level); }
inline u64 align_to_level(u64 pfn, int level) { return (pfn + level_size(level) - 1) & ~(level_size(level) - 1); }
inline bool first_pte_in_page(const dma_pte *pte) { return !((unsigned long)pte & (VTD_PAGE_SIZE - 1)); }
inline dma_pte *pte_table(const dma_pte *pte) { return static_cast<dma_pte *>(__va((unsigned long)dma_pte_addr(pte))); }

bool domain_pfn_supported(const dmar_domain *domain, u64 pfn)
{
	unsigned int bits = (unsigned int)agaw_to_width(domain->agaw) - VTD_PAGE_SHIFT;
	return bits >= 64 || pfn >> bits == 0;
}

// Pages for the tables may come from the reserves: mappings are made where the caller cannot
// wait, often to free memory.
unsigned int memalloc_begin(void)
{
	unsigned int saved = current->flags & PF_MEMALLOC;
	current->flags |= PF_MEMALLOC;
	return saved;
}

void memalloc_end(unsigned int saved) { current->flags = (current->flags & ~PF_MEMALLOC) | saved; }

// The table entry for pfn at level, without making tables; null when a table above is missing.
dma_pte *dma_pfn_level_pte(dmar_domain *domain, u64 pfn, int level)
{
	dma_pte *parent = domain->pgd;
	for (int total = agaw_to_level(domain->agaw); total > 0; total--) {
		dma_pte *pte = &parent[pfn_level_offset(pfn, total)];
		if (total == level)
			return pte;
		if (!dma_pte_present(pte))
			return nullptr;
		parent = pte_table(pte);
	}
	return nullptr;
}

}  // namespace

extern "C" {

int dumps = 5;

void *alloc_pgtable_page(void)
{
	unsigned int saved = memalloc_begin();
	page *pg = alloc_pages(GFP_ATOMIC | GFP_ZERO, 0);
	memalloc_end(saved);
	return pg ? page_address(pg) : nullptr;
}

void free_pgtable_page(void *vaddr) { free_page((unsigned long)vaddr); }

void *iommu_kmem_cache_alloc(kmem_cache *cache)
{
	unsigned int saved = memalloc_begin();
	void *obj = kmem_cache_alloc(cache, GFP_ATOMIC);
	memalloc_end(saved);
	return obj;
}

void iommu_flush_cpu_cache(void *addr, unsigned int size)
{
	// Without a line flush the whole cache is written back.
	if (cpu_has_clflush)
		clflush_cache_range(addr, size);
	else
		wbinvd();
}

void domain_flush_cache(dmar_domain *domain, void *addr, unsigned int size)
{
	if (!domain->iommu_coherency)
		iommu_flush_cpu_cache(addr, size);
}

dma_pte *dma_pte_next_table(dmar_domain *domain, dma_pte *pte)
{
	if (!dma_pte_present(pte)) {
		void *table = alloc_pgtable_page();
		if (!table)
			return nullptr;
		domain_flush_cache(domain, table, VTD_PAGE_SIZE);
		u64 val = (u64)__pa(table) | DMA_PTE_READ | DMA_PTE_WRITE;
		if (cmpxchg8b(&pte->val, 0, val))
			free_pgtable_page(table);  // another mapper was first
		else
			domain_flush_cache(domain, pte, sizeof(*pte));
	}
	return pte_table(pte);
}

dma_pte *pfn_to_dma_pte(dmar_domain *domain, unsigned long pfn)
{
	BUG_ON(!domain->pgd);
	BUG_ON(!domain_pfn_supported(domain, pfn));
	dma_pte *parent = domain->pgd;
	for (int level = agaw_to_level(domain->agaw);; level--) {
		dma_pte *pte = &parent[pfn_level_offset(pfn, level)];
		if (level == 1)
			return pte;
		parent = dma_pte_next_table(domain, pte);
		if (!parent)
			return nullptr;
	}
}

void dma_pte_clear_range(dmar_domain *domain, unsigned long start_pfn, unsigned long last_pfn)
{
	BUG_ON(!domain_pfn_supported(domain, start_pfn));
	BUG_ON(!domain_pfn_supported(domain, last_pfn));
	BUG_ON(start_pfn > last_pfn);
	u64 pfn = start_pfn;
	while (pfn <= last_pfn) {
		dma_pte *first = dma_pfn_level_pte(domain, pfn, 1);
		if (!first) {
			pfn = align_to_level(pfn + 1, 2);
			continue;
		}
		dma_pte *pte = first;
		do {
			pte->val = 0;
			pte++;
			pfn++;
		} while (pfn <= last_pfn && !first_pte_in_page(pte));
		domain_flush_cache(domain, first, (unsigned int)((char *)pte - (char *)first));
	}
}

void dma_pte_free_pagetable(dmar_domain *domain, unsigned long start_pfn, unsigned long last_pfn)
{
	BUG_ON(!domain_pfn_supported(domain, start_pfn));
	BUG_ON(!domain_pfn_supported(domain, last_pfn));
	BUG_ON(start_pfn > last_pfn);
	int total = agaw_to_level(domain->agaw);
	// Level by level upwards, so a table's own tables are gone before it is.
	for (int level = 2; level <= total; level++) {
		u64 size = level_size(level);
		u64 pfn = align_to_level(start_pfn, level);
		while (pfn + size - 1 <= last_pfn) {
			dma_pte *first = dma_pfn_level_pte(domain, pfn, level);
			if (!first) {
				pfn = align_to_level(pfn + 1, level + 1);
				continue;
			}
			dma_pte *pte = first;
			do {
				if (dma_pte_present(pte)) {
					free_pgtable_page(pte_table(pte));
					pte->val = 0;
				}
				pte++;
				pfn += size;
			} while (!first_pte_in_page(pte) && pfn + size - 1 <= last_pfn);
			domain_flush_cache(domain, first, (unsigned int)((char *)pte - (char *)first));
		}
	}
	if (start_pfn == 0 && last_pfn == domain_max_pfn(domain->gaw)) {
		free_pgtable_page(domain->pgd);
		domain->pgd = nullptr;
	}
}

// Pages a buffer covers from its offset within its first page.
static unsigned long aligned_nrpages(unsigned long offset, unsigned long size)
{
	return ((offset & ~PAGE_MASK) + size + VTD_PAGE_SIZE - 1) >> VTD_PAGE_SHIFT;
}

int __domain_mapping(dmar_domain *domain, unsigned long iov_pfn, scatterlist *sg, unsigned long phys_pfn,
		     unsigned long nr_pages, int prot)
{
	BUG_ON(!domain_pfn_supported(domain, (u64)iov_pfn + nr_pages - 1));
	if (!(prot & (DMA_PTE_READ | DMA_PTE_WRITE)))
		return -EINVAL;
	u64 bits = (u64)prot & (DMA_PTE_READ | DMA_PTE_WRITE | DMA_PTE_SNP);
	unsigned long sg_res = 0;
	u64 pteval = 0;
	if (!sg) {
		sg_res = nr_pages + 1;
		pteval = ((u64)phys_pfn << VTD_PAGE_SHIFT) | bits;
	}
	dma_pte *first = nullptr, *pte = nullptr;
	while (nr_pages--) {
		if (!sg_res) {
			sg_res = aligned_nrpages(sg->offset, sg->length);
			sg->dma_address = ((u64)iov_pfn << VTD_PAGE_SHIFT) + sg->offset;
			sg->dma_length = sg->length;
			pteval = ((u64)page_to_pfn(sg_page(sg)) << VTD_PAGE_SHIFT) | bits;
		}
		if (!pte) {
			first = pte = pfn_to_dma_pte(domain, iov_pfn);
			if (!pte)
				return -ENOMEM;
		}
		u64 old = cmpxchg8b(&pte->val, 0, pteval);
		if (old) {
			printk(KERN_CRIT "ERROR: DMA PTE for vPFN 0x%lx already set (to %llx not %llx)\n", iov_pfn,
				(unsigned long long)old, (unsigned long long)pteval);
			if (dumps)
				dumps--;
			WARN_ON(1);
		}
		pte++;
		if (!nr_pages || first_pte_in_page(pte)) {
			domain_flush_cache(domain, first, (unsigned int)((char *)pte - (char *)first));
			pte = nullptr;
		}
		iov_pfn++;
		pteval += VTD_PAGE_SIZE;
		if (!--sg_res && nr_pages)
			sg = sg_next(sg);
	}
	return 0;
}

}  // extern "C"
