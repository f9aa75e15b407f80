// The final kernel address space: the direct mapping of low memory (2 MB pages where the
// processor has them), the fixmap and permanent-kmap page tables, the boot-time allocator
// over low memory, the hand-over of all memory to the page allocator with the memory banner,
// the write-protect test, and the freeing and protection of the image's sections.
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/pgtable.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <quorv/dma-mapping.h>
#include <quorv/dma.h>
#include <quorv/initrd.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>

#define EFER_NX (1u << 11)
#define POISON_FREE_INITMEM 0xcc

extern "C" {
int nx_enabled;
int after_bootmem;
alignas(32) pgd_t swsusp_pg_dir[PTRS_PER_PGD];
// The page the user top-level entries point at once the identity mapping is gone.
alignas(PAGE_SIZE) unsigned char empty_zero_page[PAGE_SIZE];
}

namespace {

int disable_nx;
bool kernel_set_to_readonly;
bool vmalloc_start_set;
unsigned long e820_table_start, e820_table_end, e820_table_top;

unsigned long pages_to_mb(unsigned long pages) { return pages >> (20 - PAGE_SHIFT); }


void *alloc_low_page()
{
	unsigned long pfn = e820_table_end++;
	if (pfn >= e820_table_top)
		panic("alloc_low_page: ran out of memory");
	void *adr = __va(pfn << PAGE_SHIFT);
	memset(adr, 0, PAGE_SIZE);
	return adr;
}

void *alloc_table_page()
{
	if (after_bootmem)
		return __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0x1000000);
	return alloc_low_page();
}

pmd_t *one_md_table_init(pgd_t *pgd)
{
	if (!pgd_present(*pgd)) {
		pmd_t *pmd_table = (pmd_t *)alloc_table_page();
		paravirt_alloc_pmd(nullptr, __pa(pmd_table) >> PAGE_SHIFT);
		set_pud((pud_t *)pgd, pud_t{__pgd(__pa(pmd_table) | _PAGE_PRESENT)});
		BUG_ON(pmd_table != pmd_offset(pgd, 0));
		return pmd_table;
	}
	return pmd_offset(pgd, 0);
}

pte_t *one_page_table_init(pmd_t *pmd)
{
	if (!pmd_present(*pmd)) {
		pte_t *page_table = (pte_t *)alloc_table_page();
		paravirt_alloc_pte(nullptr, __pa(page_table) >> PAGE_SHIFT);
		set_pmd(pmd, __pmd(__pa(page_table) | _PAGE_TABLE));
		BUG_ON(page_table != pte_offset_kernel(pmd, 0));
	}
	return pte_offset_kernel(pmd, 0);
}

// The atomic-kmap slots index one run of page tables: those tables must be consecutive, so
// any taken before the reserved block existed is copied into it.
pte_t *page_table_kmap_check(pte_t *pte, pmd_t *pmd, unsigned long vaddr, pte_t *lastpte)
{
	unsigned long kmap_begin = fix_to_virt(FIX_KMAP_END) >> PMD_SHIFT;
	unsigned long kmap_end = fix_to_virt(FIX_KMAP_BEGIN) >> PMD_SHIFT;
	unsigned long pfn = __pa(pte) >> PAGE_SHIFT;
	if ((vaddr >> PMD_SHIFT) >= kmap_begin && (vaddr >> PMD_SHIFT) <= kmap_end &&
	    (pfn < e820_table_start || pfn >= e820_table_end)) {
		BUG_ON(after_bootmem);
		pte_t *newpte = (pte_t *)alloc_low_page();
		for (int i = 0; i < PTRS_PER_PTE; i++)
			set_pte(newpte + i, pte[i]);
		paravirt_alloc_pte(nullptr, __pa(newpte) >> PAGE_SHIFT);
		set_pmd(pmd, __pmd(__pa(newpte) | _PAGE_TABLE));
		BUG_ON(newpte != pte_offset_kernel(pmd, 0));
		__flush_tlb_all();
		paravirt_release_pte(__pa(pte) >> PAGE_SHIFT);
		pte = newpte;
	}
	BUG_ON((vaddr >> PMD_SHIFT) > kmap_begin && (vaddr >> PMD_SHIFT) <= kmap_end && lastpte &&
	       lastpte + PTRS_PER_PTE != pte);
	return pte;
}

void page_table_range_init(unsigned long start, unsigned long end, pgd_t *pgd_base)
{
	unsigned long vaddr = start;
	unsigned pgd_idx = pgd_index(vaddr);
	unsigned pmd_idx = pmd_index(vaddr);
	pgd_t *pgd = pgd_base + pgd_idx;
	pte_t *lastpte = nullptr;
	for (; pgd_idx < PTRS_PER_PGD; pgd++, pgd_idx++) {
		pmd_t *pmd = one_md_table_init(pgd) + pmd_idx;
		for (; pmd_idx < PTRS_PER_PMD && vaddr != end; pmd++, pmd_idx++) {
			lastpte = page_table_kmap_check(one_page_table_init(pmd), pmd, vaddr, lastpte);
			vaddr += PMD_SIZE;
		}
		pmd_idx = 0;
	}
	BUG_ON(vaddr != end);
}

bool is_kernel_text(unsigned long addr)
{
	return addr >= PAGE_OFFSET && addr <= (unsigned long)__init_end;
}

struct map_range {
	unsigned long start, end;
	unsigned page_size_mask;
};

int save_mr(map_range *mr, int nr_range, unsigned long start_pfn, unsigned long end_pfn,
	    unsigned page_size_mask)
{
	if (start_pfn < end_pfn) {
		if (nr_range >= 3)
			panic("run out of range for init_memory_mapping\n");
		mr[nr_range].start = start_pfn << PAGE_SHIFT;
		mr[nr_range].end = end_pfn << PAGE_SHIFT;
		mr[nr_range].page_size_mask = page_size_mask;
		nr_range++;
	}
	return nr_range;
}

void find_early_table_space(unsigned long end, bool use_pse)
{
	u64 pgds = ((u64)end + PGDIR_SIZE - 1) >> PGDIR_SHIFT;
	u64 tables = PAGE_ALIGN(pgds * sizeof(pgd_t));
	u64 pmds = ((u64)end + PMD_SIZE - 1) >> PMD_SHIFT;
	tables += PAGE_ALIGN(pmds * sizeof(pmd_t));
	u64 ptes;
	if (use_pse) {
		u64 extra = end - ((end >> PMD_SHIFT) << PMD_SHIFT);
		extra += PMD_SIZE;
		ptes = (extra + PAGE_SIZE - 1) >> PAGE_SHIFT;
	} else {
		ptes = ((u64)end + PAGE_SIZE - 1) >> PAGE_SHIFT;
	}
	tables += PAGE_ALIGN(ptes * sizeof(pte_t));
	tables += PAGE_ALIGN(__end_of_fixed_addresses * sizeof(pte_t));

	u64 table_start = find_e820_area(0x7000, (u64)max_pfn_mapped << PAGE_SHIFT, tables, PAGE_SIZE);
	if (table_start == ~0ULL)
		panic("Cannot find space for the kernel page tables");
	e820_table_start = (unsigned long)(table_start >> PAGE_SHIFT);
	e820_table_end = e820_table_start;
	e820_table_top = e820_table_start + (unsigned long)(tables >> PAGE_SHIFT);
	printk(KERN_DEBUG "kernel direct mapping tables up to %lx @ %lx-%lx\n", end,
	       e820_table_start << PAGE_SHIFT, (unsigned long)(table_start + tables));
}

pte_t *kpte_of(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	pmd_t *pmd = pmd_offset(pgd, vaddr);
	return pte_offset_kernel(pmd, vaddr);
}

void permanent_kmaps_init(pgd_t *pgd_base)
{
	unsigned long vaddr = PKMAP_BASE;
	page_table_range_init(vaddr, vaddr + PAGE_SIZE * LAST_PKMAP, pgd_base);
	pkmap_page_table = kpte_of(vaddr);
}

void kmap_init()
{
	kmap_pte = kpte_of(fix_to_virt(FIX_KMAP_BEGIN));
	kmap_prot = PAGE_KERNEL;
}

void zone_sizes_init()
{
	unsigned long max_zone_pfns[4] = {};
	max_zone_pfns[0] = MAX_DMA_PFN;
	max_zone_pfns[1] = max_low_pfn;
	max_zone_pfns[2] = highend_pfn;
	free_area_init_nodes(max_zone_pfns);
}

void setup_bootmem_allocator()
{
	unsigned long bootmap_size = bootmem_bootmap_pages(max_low_pfn) << PAGE_SHIFT;
	u64 bootmap = find_e820_area(0, (u64)max_pfn_mapped << PAGE_SHIFT, bootmap_size, PAGE_SIZE);
	if (bootmap == ~0ULL)
		panic("Cannot find bootmem map of size %ld\n", bootmap_size);
	reserve_early(bootmap, bootmap + bootmap_size, "BOOTMAP");
	printk(KERN_INFO "  mapped low ram: 0 - %08lx\n", max_pfn_mapped << PAGE_SHIFT);
	printk(KERN_INFO "  low ram: 0 - %08lx\n", max_low_pfn << PAGE_SHIFT);
	// One node: the allocator keeps a single map, whatever node record it is given.
	bootmap_size = init_bootmem_node(nullptr, (unsigned long)(bootmap >> PAGE_SHIFT), 0, max_low_pfn);
	printk(KERN_INFO "  node %d low ram: %08lx - %08lx\n", 0, 0UL, max_low_pfn << PAGE_SHIFT);
	printk(KERN_INFO "  node %d bootmap %08lx - %08lx\n", 0, (unsigned long)bootmap,
	       (unsigned long)bootmap + bootmap_size);
	free_bootmem_with_active_regions(0, max_low_pfn);
	early_res_to_bootmem(0, (u64)max_low_pfn << PAGE_SHIFT);
	after_bootmem = 1;
}

int noexec_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strncmp(str, "on", 2)) {
		// The bit is added by set_nx, and only where the processor has it.
		disable_nx = 0;
	} else if (!strncmp(str, "off", 3)) {
		disable_nx = 1;
		__supported_pte_mask &= ~_PAGE_NX;
	}
	return 0;
}
early_param("noexec", noexec_setup);

int do_test_wp_bit()
{
	char tmp_reg;
	int flag;
	__asm__ __volatile__("\tmovb %0, %1\n"
			     "1:\tmovb %1, %0\n"
			     "\txorl %2, %2\n"
			     "2:\n" _ASM_EXTABLE(1b, 2b)
			     : "=m"(*(char *)fix_to_virt(FIX_WP_TEST)), "=q"(tmp_reg), "=r"(flag)
			     : "2"(1)
			     : "memory");
	return flag;
}

// A write to a read-only page must fault in supervisor mode too: the fault is caught through
// the exception table, so this needs the page-fault handler in place.
void test_wp_bit()
{
	printk(KERN_INFO "Checking if this processor honours the WP bit even in supervisor mode...");
	__set_fixmap(FIX_WP_TEST, __pa(swapper_pg_dir), PAGE_KERNEL_RO);
	boot_cpu_data.wp_works_ok = (char)do_test_wp_bit();
	clear_fixmap(FIX_WP_TEST);
	if (!boot_cpu_data.wp_works_ok) {
		printk(KERN_CONT "No.\n");
		panic("This kernel doesn't support CPU's with broken WP. Recompile it for a 386!");
	}
	printk(KERN_CONT "Ok.\n");
}

}  // namespace

extern "C" {

void set_nx(void)
{
	if (!cpu_has_pae || disable_nx)
		return;
	unsigned eax = 0x80000000, ebx = 0, ecx = 0, edx = 0;
	__cpuid(&eax, &ebx, &ecx, &edx);
	if (eax <= 0x80000001)
		return;
	eax = 0x80000001;
	ebx = ecx = edx = 0;
	__cpuid(&eax, &ebx, &ecx, &edx);
	if (!(edx & (1u << 20)))
		return;
	u32 l, h;
	rdmsr(MSR_EFER, l, h);
	l |= EFER_NX;
	wrmsr(MSR_EFER, l, h);
	nx_enabled = 1;
	__supported_pte_mask |= _PAGE_NX;
}

void kernel_physical_mapping_init(unsigned long start, unsigned long end, unsigned long page_size_mask)
{
	bool use_pse = page_size_mask == (1U << PG_LEVEL_2M) && cpu_has_pse;
	unsigned long start_pfn = start >> PAGE_SHIFT, end_pfn = end >> PAGE_SHIFT;

	for (int mapping_iter = 1; mapping_iter <= 2; mapping_iter++) {
		unsigned long pages_2m = 0, pages_4k = 0;
		unsigned long pfn = start_pfn;
		unsigned pgd_idx = pgd_index((pfn << PAGE_SHIFT) + PAGE_OFFSET);
		pgd_t *pgd = swapper_pg_dir + pgd_idx;
		for (; pgd_idx < PTRS_PER_PGD; pgd++, pgd_idx++) {
			pmd_t *pmd = one_md_table_init(pgd);
			if (pfn >= end_pfn)
				continue;
			unsigned pmd_idx = pmd_index((pfn << PAGE_SHIFT) + PAGE_OFFSET);
			pmd += pmd_idx;
			for (; pmd_idx < PTRS_PER_PMD && pfn < end_pfn; pmd++, pmd_idx++) {
				unsigned long addr = (pfn << PAGE_SHIFT) + PAGE_OFFSET;
				if (use_pse) {
					unsigned long addr2 = ((pfn + PTRS_PER_PTE - 1) << PAGE_SHIFT) + PAGE_OFFSET +
							      PAGE_SIZE - 1;
					u64 prot = __PAGE_KERNEL_LARGE;
					if (is_kernel_text(addr) || is_kernel_text(addr2))
						prot = __PAGE_KERNEL_LARGE_EXEC;
					u64 init_prot = PTE_IDENT_ATTR | _PAGE_PSE;
					u64 val = ((u64)pfn << PAGE_SHIFT) | (mapping_iter == 1 ? init_prot : prot);
					if (val & _PAGE_PRESENT)
						val &= __supported_pte_mask | PTE_PFN_MASK;
					pages_2m++;
					set_pmd(pmd, __pmd(val));
					pfn += PTRS_PER_PTE;
					continue;
				}
				pte_t *pte = one_page_table_init(pmd);
				unsigned pte_ofs = pte_index(addr);
				pte += pte_ofs;
				for (; pte_ofs < PTRS_PER_PTE && pfn < end_pfn;
				     pte++, pfn++, pte_ofs++, addr += PAGE_SIZE) {
					u64 prot = is_kernel_text(addr) ? __PAGE_KERNEL_EXEC : __PAGE_KERNEL;
					pages_4k++;
					set_pte(pte, pfn_pte(pfn, mapping_iter == 1 ? PTE_IDENT_ATTR : prot));
				}
			}
		}
		if (mapping_iter == 1) {
			update_page_count(PG_LEVEL_2M, pages_2m);
			update_page_count(PG_LEVEL_4K, pages_4k);
			__flush_tlb_all();
		}
	}
}

void early_ioremap_page_table_range_init(void)
{
	unsigned long vaddr = fix_to_virt(__end_of_fixed_addresses - 1) & PMD_MASK;
	unsigned long end = (FIXADDR_TOP + PMD_SIZE - 1) & PMD_MASK;
	page_table_range_init(vaddr, end, swapper_pg_dir);
	early_ioremap_reset();
}

unsigned long init_memory_mapping(unsigned long start, unsigned long end)
{
	printk(KERN_INFO "init_memory_mapping: %016lx-%016lx\n", start, end);
	bool use_pse = cpu_has_pse;
	set_nx();
	if (nx_enabled)
		printk(KERN_INFO "NX (Execute Disable) protection: active\n");
	if (cpu_has_pse)
		set_in_cr4(X86_CR4_PSE);
	if (cpu_has_pge) {
		set_in_cr4(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	}
	unsigned page_size_mask = use_pse ? 1U << PG_LEVEL_2M : 0;

	map_range mr[3] = {};
	int nr_range = 0;
	unsigned long pmd_pages = PMD_SIZE >> PAGE_SHIFT;
	unsigned long start_pfn = start >> PAGE_SHIFT;
	unsigned long end_pfn = start_pfn == 0 ? pmd_pages : ALIGN(start_pfn, pmd_pages);
	if (end_pfn > (end >> PAGE_SHIFT))
		end_pfn = end >> PAGE_SHIFT;
	unsigned long pos = start;
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
		pos = end_pfn << PAGE_SHIFT;
	}
	start_pfn = ALIGN(pos, PMD_SIZE) >> PAGE_SHIFT;
	end_pfn = (end >> PMD_SHIFT) << (PMD_SHIFT - PAGE_SHIFT);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask);
		pos = end_pfn << PAGE_SHIFT;
	}
	start_pfn = pos >> PAGE_SHIFT;
	end_pfn = end >> PAGE_SHIFT;
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);

	for (int i = 0; nr_range > 1 && i < nr_range - 1; i++) {
		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		mr[i + 1].start = mr[i].start;
		for (int j = i; j < nr_range - 1; j++)
			mr[j] = mr[j + 1];
		nr_range--;
		i--;
	}
	for (int i = 0; i < nr_range; i++)
		printk(KERN_DEBUG " %010lx - %010lx page %s\n", mr[i].start, mr[i].end,
		       (mr[i].page_size_mask & (1U << 3)) ? "1G" :
		       (mr[i].page_size_mask & (1U << PG_LEVEL_2M)) ? "2M" : "4k");

	if (!after_bootmem)
		find_early_table_space(end, use_pse);
	for (int i = 0; i < nr_range; i++)
		kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask);
	early_ioremap_page_table_range_init();
	write_cr3(__pa(swapper_pg_dir));
	__flush_tlb_all();
	if (!after_bootmem && e820_table_end > e820_table_start)
		reserve_early((u64)e820_table_start << PAGE_SHIFT, (u64)e820_table_end << PAGE_SHIFT,
			      "PGTABLE");
	return end >> PAGE_SHIFT;
}

pmd_t *populate_extra_pmd(unsigned long vaddr)
{
	return one_md_table_init(swapper_pg_dir + pgd_index(vaddr)) + pmd_index(vaddr);
}

pte_t *populate_extra_pte(unsigned long vaddr)
{
	return one_page_table_init(populate_extra_pmd(vaddr)) + pte_index(vaddr);
}

void initmem_init(unsigned long, unsigned long)
{
	highstart_pfn = highend_pfn = max_pfn;
	if (max_pfn > max_low_pfn)
		highstart_pfn = max_low_pfn;
	e820_register_active_regions(0, 0, highend_pfn);
	sparse_memory_present_with_active_regions(0);
	printk(KERN_NOTICE "%ldMB HIGHMEM available.\n", pages_to_mb(highend_pfn - highstart_pfn));
	num_physpages = highend_pfn;
	max_mapnr = num_physpages;
	high_memory = (void *)((unsigned long)__va(highstart_pfn * PAGE_SIZE - 1) + 1);
	vmalloc_start_set = true;
	printk(KERN_NOTICE "%ldMB LOWMEM available.\n", pages_to_mb(max_low_pfn));
	setup_bootmem_allocator();
}

void paging_init(void)
{
	permanent_kmaps_init(swapper_pg_dir);
	__flush_tlb_all();
	kmap_init();
	zone_sizes_init();
}

void zap_low_mappings(bool early)
{
	for (int i = 0; i < KERNEL_PGD_BOUNDARY; i++)
		set_pud((pud_t *)(swapper_pg_dir + i), pud_t{__pgd(__pa(empty_zero_page) | _PAGE_PRESENT)});
	// Top-level entries are cached by the processor: reloading CR3 takes the new ones.
	(void)early;
	__flush_tlb();
}

void mem_init(void)
{
	pci_iommu_alloc();
	BUG_ON(!mem_map);
	totalram_pages += free_all_bootmem();

	unsigned long reservedpages = 0;
	for (unsigned long pfn = 0; pfn < max_low_pfn; pfn++)
		if (page_is_ram(pfn) && PageReserved(pfn_to_page(pfn)))
			reservedpages++;

	set_highmem_pages_init();

	// Pages on this CPU's lists and counts not yet folded into the totals are free too: the
	// banner's figures then add up to the total.
	drain_local_pages(nullptr);
	refresh_cpu_vm_stats(smp_processor_id());

	unsigned long codesize = (unsigned long)_etext - (unsigned long)_text;
	unsigned long datasize = (unsigned long)_edata - (unsigned long)_etext;
	unsigned long initsize = (unsigned long)__init_end - (unsigned long)__init_begin;
	printk(KERN_INFO "Memory: %luk/%luk available (%luk kernel code, %luk reserved, %luk data, "
			 "%luk init, %luk highmem)\n",
	       nr_free_pages() << (PAGE_SHIFT - 10), num_physpages << (PAGE_SHIFT - 10), codesize >> 10,
	       reservedpages << (PAGE_SHIFT - 10), datasize >> 10, initsize >> 10,
	       totalhigh_pages << (PAGE_SHIFT - 10));

	printk(KERN_INFO "virtual kernel memory layout:\n"
			 "    fixmap  : 0x%08lx - 0x%08lx   (%4ld kB)\n"
			 "    pkmap   : 0x%08lx - 0x%08lx   (%4ld kB)\n"
			 "    vmalloc : 0x%08lx - 0x%08lx   (%4ld MB)\n"
			 "    lowmem  : 0x%08lx - 0x%08lx   (%4ld MB)\n"
			 "      .init : 0x%08lx - 0x%08lx   (%4ld kB)\n"
			 "      .data : 0x%08lx - 0x%08lx   (%4ld kB)\n"
			 "      .text : 0x%08lx - 0x%08lx   (%4ld kB)\n",
	       FIXADDR_START, FIXADDR_TOP, (long)((FIXADDR_TOP - FIXADDR_START) >> 10),
	       PKMAP_BASE, PKMAP_BASE + LAST_PKMAP * PAGE_SIZE, (long)((LAST_PKMAP * PAGE_SIZE) >> 10),
	       VMALLOC_START, VMALLOC_END, (long)((VMALLOC_END - VMALLOC_START) >> 20),
	       (unsigned long)__va(0), (unsigned long)high_memory,
	       (long)(((unsigned long)high_memory - (unsigned long)__va(0)) >> 20),
	       (unsigned long)__init_begin, (unsigned long)__init_end, (long)(initsize >> 10),
	       (unsigned long)_etext, (unsigned long)_edata, (long)(datasize >> 10),
	       (unsigned long)_text, (unsigned long)_etext, (long)(codesize >> 10));

	BUG_ON(PKMAP_BASE + LAST_PKMAP * PAGE_SIZE > FIXADDR_START);
	BUG_ON(VMALLOC_END > PKMAP_BASE);
	BUG_ON(VMALLOC_START >= VMALLOC_END);
	BUG_ON((unsigned long)high_memory > VMALLOC_START);

	if (boot_cpu_data.wp_works_ok < 0)
		test_wp_bit();

	memcpy(swsusp_pg_dir, swapper_pg_dir, sizeof(swsusp_pg_dir));
	zap_low_mappings(true);
}

void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	if (begin >= end)
		return;
	set_memory_rw(begin, (int)((end - begin) >> PAGE_SHIFT));
	printk(KERN_INFO "Freeing %s: %luk freed\n", what, (end - begin) >> 10);
	for (unsigned long addr = begin; addr < end; addr += PAGE_SIZE) {
		page *pg = pfn_to_page(__pa(addr) >> PAGE_SHIFT);
		ClearPageReserved(pg);
		init_page_count(pg);
		memset((void *)addr, POISON_FREE_INITMEM, PAGE_SIZE);
		__free_pages(pg, 0);
		totalram_pages++;
	}
}

void free_initmem(void)
{
	free_init_pages("unused kernel memory", (unsigned long)__init_begin, (unsigned long)__init_end);
}

void free_initrd_mem(unsigned long start, unsigned long end)
{
	free_init_pages("initrd memory", start, end);
}

void mark_rodata_ro(void)
{
	unsigned long start = PAGE_ALIGN((unsigned long)_text);
	unsigned long size = PAGE_ALIGN((unsigned long)_etext) - start;
	set_pages_ro(pfn_to_page(__pa(start) >> PAGE_SHIFT), (int)(size >> PAGE_SHIFT));
	printk(KERN_INFO "Write protecting the kernel text: %luk\n", size >> 10);
	kernel_set_to_readonly = true;
	start += size;
	size = (unsigned long)__end_rodata - start;
	set_pages_ro(pfn_to_page(__pa(start) >> PAGE_SHIFT), (int)(size >> PAGE_SHIFT));
	printk(KERN_INFO "Write protecting the kernel read-only data: %luk\n", size >> 10);
}

void set_kernel_text_rw(void)
{
	if (!kernel_set_to_readonly)
		return;
	unsigned long start = PAGE_ALIGN((unsigned long)_text);
	unsigned long size = PAGE_ALIGN((unsigned long)_etext) - start;
	set_pages_rw(pfn_to_page(__pa(start) >> PAGE_SHIFT), (int)(size >> PAGE_SHIFT));
}

void set_kernel_text_ro(void)
{
	if (!kernel_set_to_readonly)
		return;
	unsigned long start = PAGE_ALIGN((unsigned long)_text);
	unsigned long size = PAGE_ALIGN((unsigned long)_etext) - start;
	set_pages_ro(pfn_to_page(__pa(start) >> PAGE_SHIFT), (int)(size >> PAGE_SHIFT));
}

bool __virt_addr_valid(unsigned long x)
{
	if (x < PAGE_OFFSET)
		return false;
	if (vmalloc_start_set && x >= VMALLOC_START && x < VMALLOC_END)
		return false;
	if (x >= FIXADDR_START)
		return false;
	return ((x - PAGE_OFFSET) >> PAGE_SHIFT) < max_mapnr;
}
}
