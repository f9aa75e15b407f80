// Page descriptors: the frame each describes, its zone, its reference count, and the kernel
// addresses of the frames.
#pragma once

#include <asm/page_types.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/page-flags.h>

#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)

// A page-cache or anonymous mapping pointer with bit 0 set is an anonymous one.
#define PAGE_MAPPING_ANON 1

extern "C" {
// One descriptor per frame, indexed by frame number.
extern page *mem_map;
// End of the memory map: frames at or past this have no descriptor (set by the paging set-up).
extern unsigned long max_mapnr;
extern unsigned long num_physpages;
extern unsigned long totalram_pages;
extern unsigned long totalhigh_pages;
// End of the directly mapped low memory (a kernel address).
extern void *high_memory;

// The kernel address of a page, or null for a high-memory page that is not mapped.
void *page_address(const page *pg);
void set_page_address(page *pg, void *virt);
void page_address_init(void);

void __free_pages_bootmem(page *pg, unsigned int order);
void add_highpages_with_active_regions(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long nr_free_pages(void);
void show_free_areas(void);
void mark_free_pages(zone *zone);
int zone_watermark_ok(zone *z, int order, unsigned long mark, int classzone_idx, int alloc_flags);
unsigned long zone_nr_free_pages(zone *zone);
int move_freepages_block(zone *zone, page *pg, int migratetype);
int set_migratetype_isolate(page *pg);
void unset_migratetype_isolate(page *pg);
int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn);
int undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn);
int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn);
void prep_compound_page(page *pg, unsigned long order);
unsigned long get_pageblock_flags_group(page *pg, int start_bitidx, int end_bitidx);
void set_pageblock_flags_group(page *pg, unsigned long flags, int start_bitidx, int end_bitidx);
void set_pageblock_migratetype(page *pg, int migratetype);

extern int alloc_fail_warn;
extern char oom_killer_disabled;
}

inline unsigned long page_to_pfn(const page *pg) { return (unsigned long)(pg - mem_map); }
inline page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
inline bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }

// The descriptor of the frame holding a directly mapped kernel address.
inline page *virt_to_page(const void *addr) { return pfn_to_page(__pa(addr) >> PAGE_SHIFT); }
inline unsigned long virt_to_pfn(const void *addr) { return __pa(addr) >> PAGE_SHIFT; }
inline void *lowmem_page_address(const page *pg) { return __va(page_to_pfn(pg) << PAGE_SHIFT); }

inline enum zone_type page_zonenum(const page *pg) { return (enum zone_type)(pg->flags >> ZONES_PGSHIFT); }
inline zone *page_zone(const page *pg) { return &contig_page_data.node_zones[page_zonenum(pg)]; }
inline void set_page_zone(page *pg, enum zone_type z)
{
	pg->flags &= ~(3UL << ZONES_PGSHIFT);
	pg->flags |= (unsigned long)z << ZONES_PGSHIFT;
}
inline int page_to_nid(const page *) { return 0; }

inline page *compound_head(page *pg) { return PageTail(pg) ? pg->first_page : pg; }
inline int page_count(page *pg) { return __atomic_load_n(&compound_head(pg)->_count.counter, __ATOMIC_RELAXED); }
inline void set_page_count(page *pg, int v) { __atomic_store_n(&pg->_count.counter, v, __ATOMIC_RELAXED); }
inline void init_page_count(page *pg) { set_page_count(pg, 1); }
inline void get_page(page *pg) { __atomic_add_fetch(&compound_head(pg)->_count.counter, 1, __ATOMIC_SEQ_CST); }
// Drops a reference; true when it was the last one.
inline bool put_page_testzero(page *pg) { return __atomic_sub_fetch(&pg->_count.counter, 1, __ATOMIC_SEQ_CST) == 0; }
inline int page_mapcount(const page *pg) { return pg->_mapcount.counter + 1; }
inline void reset_page_mapcount(page *pg) { pg->_mapcount.counter = -1; }
inline unsigned long page_private(const page *pg) { return pg->private_; }
inline void set_page_private(page *pg, unsigned long v) { pg->private_ = v; }
inline bool PageAnon(const page *pg) { return ((unsigned long)pg->mapping & PAGE_MAPPING_ANON) != 0; }

// Compound pages keep their destructor and order in the second page's lru links.
typedef void compound_page_dtor(page *);
inline void set_compound_page_dtor(page *pg, compound_page_dtor *dtor) { pg[1].lru.next = (list_head *)dtor; }
inline compound_page_dtor *get_compound_page_dtor(page *pg) { return (compound_page_dtor *)pg[1].lru.next; }
inline int compound_order(page *pg) { return PageHead(pg) ? (int)(unsigned long)pg[1].lru.prev : 0; }
inline void set_compound_order(page *pg, unsigned long order) { pg[1].lru.prev = (list_head *)order; }

// Smallest order whose block covers size bytes.
inline int get_order(unsigned long size)
{
	int order = 0;
	size = (size - 1) >> (PAGE_SHIFT - 1);
	do {
		size >>= 1;
		order++;
	} while (size);
	return order - 1;
}

inline bool PageHighMem(const page *pg) { return is_highmem_idx(page_zonenum(pg)); }

inline page *virt_to_head_page(const void *addr) { return compound_head(virt_to_page(addr)); }

extern "C" {
// Drops a reference to a page (the head of a compound page): the last one frees it.
void put_page(page *pg);
// The kernel's own address space, whose page directory maps the kernel.
extern mm_struct init_mm;

struct task_struct;
// The handles of an address space that fork, exit and exec use: drop a user (the last one
// tears the space down), drop a record reference, take the task's space (null for none or a
// kernel thread), and release a task's hold at exit or exec.
void mmput(mm_struct *mm);
void __mmdrop(mm_struct *mm);
mm_struct *get_task_mm(task_struct *task);
void mm_release(task_struct *tsk, mm_struct *mm);
// Core-dump filter bits of a space made by a task without one ("coredump_filter=").
extern unsigned long default_dump_filter;
// Guards the swap-off list of address spaces.
extern spinlock_t mmlist_lock;
void mmap_init(void);
struct percpu_counter;
// Pages committed to address spaces (accountable mappings).
extern percpu_counter vm_committed_as;
}

inline void mmdrop(mm_struct *mm)
{
	if (__atomic_sub_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__mmdrop(mm);
}

extern "C" {
void mem_init(void);
// The end of start-up: init sections freed, text and read-only data protected.
void free_initmem(void);
void mark_rodata_ro(void);
void anon_vma_init(void);
void page_writeback_init(void);
extern gfp_t gfp_allowed_mask;
}

// Bulk operations on the page tables of one address space: the fork copy, unmapping through
// the TLB gather, freeing page tables, device and driver mappings, and looking up or
// faulting in user pages for the kernel.
#include <asm/pgtable_types.h>

// get_user_pages flags.
#define FOLL_WRITE 0x01  // write access
#define FOLL_TOUCH 0x02  // mark accessed, dirty on write
#define FOLL_GET 0x04  // take a page reference
#define FOLL_DUMP 0x08  // core dump: errors for holes
#define FOLL_FORCE 0x10  // debugger access: the VM_MAY* permissions suffice

extern "C" {
struct address_space;
struct inode;
struct mmu_gather;
struct task_struct;

// A user page-table page.
typedef page *pgtable_t;

// From the fault core: the page behind an entry (null for special and bad entries), the
// report of a corrupt entry, and a user page table for an empty middle entry (0 or -ENOMEM).
page *vm_normal_page(vm_area_struct *vma, unsigned long addr, pte_t pte);
void print_bad_pte(vm_area_struct *vma, unsigned long addr, pte_t pte, page *page);
int __pte_alloc(mm_struct *mm, pmd_t *pmd, unsigned long address);

// Restricts a zap to one file's pages.
struct zap_details {
	vm_area_struct *nonlinear_vma;  // zapping a nonlinear region: every page's index is checked
	address_space *check_mapping;  // only this mapping's pages (private copies stay); null: all
	unsigned long first_index, last_index;  // file page range
	spinlock_t *i_mmap_lock;  // held by the caller; the zap may drop it to reschedule
	unsigned long truncate_count;  // generation of this unmapping pass
};

// Fork: the entries of vma (in src_mm) into dst_vma (in dst_mm), private pages shared
// copy-on-write; 0 or -ENOMEM.
int copy_page_range(mm_struct *dst_mm, mm_struct *src_mm, vm_area_struct *dst_vma, vm_area_struct *vma);
// Unmaps [start, end) across the list from vma; returns the address reached. *tlbp becomes
// null when it stopped to reschedule with details->i_mmap_lock held.
unsigned long unmap_vmas(mmu_gather **tlbp, vm_area_struct *vma, unsigned long start_addr,
			 unsigned long end_addr, unsigned long *nr_accounted, zap_details *details);
unsigned long zap_page_range(vm_area_struct *vma, unsigned long address, unsigned long size,
			     zap_details *details);
// For drivers, inside one VM_PFNMAP region: 0, else -1.
int zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size);
// Unmaps a byte range of the file from every address space (private copies too with even_cows).
void unmap_mapping_range(address_space *mapping, loff_t const holebegin, loff_t const holelen, int even_cows);
int vmtruncate_range(inode *inode, loff_t offset, loff_t end);
// Page tables no region needs any more, from vma on, within [floor, ceiling).
void free_pgtables(mmu_gather *tlb, vm_area_struct *start_vma, unsigned long floor, unsigned long ceiling);
void free_pgd_range(mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);

int remap_pfn_range(vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t prot);
int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *page);
int vm_insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int vm_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn);
// The entry of addr, tables allocated as needed, mapped and locked; null without memory.
pte_t *get_locked_pte(mm_struct *mm, unsigned long addr, spinlock_t **ptl);
typedef int (*pte_fn_t)(pte_t *pte, pgtable_t token, unsigned long addr, void *data);
int apply_to_page_range(mm_struct *mm, unsigned long address, unsigned long size, pte_fn_t fn, void *data);

// The page mapped at address (null: fault it in; an error pointer: no page to give).
page *follow_page(vm_area_struct *vma, unsigned long address, unsigned int foll_flags);
int __get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages,
		     unsigned int foll_flags, page **pages, vm_area_struct **vmas);
// Pages of [start, start + nr_pages pages) looked up or faulted in, with a reference each
// when pages is given; the count got, or an error when none.
int get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		   page **pages, vm_area_struct **vmas);
page *get_dump_page(unsigned long addr);
int make_pages_present(unsigned long addr, unsigned long end);
// Debugger access to another task's memory; the bytes transferred.
int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, int write);
int follow_pte(mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
int follow_pfn(vm_area_struct *vma, unsigned long address, unsigned long *pfn);
int follow_phys(vm_area_struct *vma, unsigned long address, unsigned int flags, unsigned long *prot,
		u64 *phys);
int generic_access_phys(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);

// The current task's pages without mmap_sem while the tables allow, then the slow path.
int get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages);
// The same without sleeping: the number found before the first page that needs the slow path.
int __get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages);

// A walk of the page-table levels of a range with the caller's callbacks.
struct mm_walk {
	int (*pgd_entry)(pgd_t *pgd, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pud_entry)(pud_t *pud, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, mm_walk *walk);
	mm_struct *mm;
	void *private_;  // the caller's data (`private` is a C++ keyword)
};
// 0, -EINVAL without walk->mm, or the first nonzero callback result.
int walk_page_range(unsigned long addr, unsigned long end, mm_walk *walk);

// The regions mapping a file, in its priority-search tree by page interval.
struct prio_tree_root;
struct prio_tree_iter;
void vma_prio_tree_add(vm_area_struct *vma, vm_area_struct *old);
void vma_prio_tree_insert(vm_area_struct *vma, prio_tree_root *root);
void vma_prio_tree_remove(vm_area_struct *vma, prio_tree_root *root);
vm_area_struct *vma_prio_tree_next(vm_area_struct *vma, prio_tree_iter *iter);
}

#define vma_prio_tree_foreach(vma, iter, root, begin, end)      \
	for (prio_tree_iter_init(iter, root, begin, end), vma = nullptr; \
	     (vma = vma_prio_tree_next(vma, iter));)
