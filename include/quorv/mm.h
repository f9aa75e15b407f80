// Page descriptors: the frame each describes, its zone, its reference count, and the kernel
// addresses of the frames.
#pragma once

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <quorv/compiler.h>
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

// The page-fault core: what a fault operation is given and returns, the operations of a
// mapping region, and the resolution of one fault on a user address.
extern "C" {
// Given to a region's fault and page_mkwrite operations.
struct vm_fault {
	unsigned int flags;  // FAULT_FLAG_*
	unsigned long pgoff;  // page offset in the mapped object
	void __user *virtual_address;  // faulting address rounded down to a page
	struct page *page;  // out: the page fault found, with a reference held
};
static_assert(sizeof(vm_fault) == 16 && offsetof(vm_fault, page) == 12);

#define FAULT_FLAG_WRITE 0x01  // write access
#define FAULT_FLAG_NONLINEAR 0x02  // offset taken from a nonlinear entry
#define FAULT_FLAG_MKWRITE 0x04  // page_mkwrite for a page already mapped

#define VM_FAULT_OOM 0x0001
#define VM_FAULT_SIGBUS 0x0002
#define VM_FAULT_MAJOR 0x0004  // the page had to be read
#define VM_FAULT_WRITE 0x0008  // a copy-on-write break or write-enable happened
#define VM_FAULT_HWPOISON 0x0010
#define VM_FAULT_NOPAGE 0x0100  // the fault operation installed the entry itself
#define VM_FAULT_LOCKED 0x0200  // the returned page is locked
#define VM_FAULT_ERROR (VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_HWPOISON)

// A region's operations, in slot order.
struct vm_operations_struct {
	void (*open)(vm_area_struct *area);  // the region was copied or split from this one
	void (*close)(vm_area_struct *area);  // the region is being removed (never merges)
	int (*fault)(vm_area_struct *vma, vm_fault *vmf);
	int (*page_mkwrite)(vm_area_struct *vma, vm_fault *vmf);
	// Debugger access to a mapping without page descriptors.
	int (*access)(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
};

// Resolves one fault on a user address of vma (mmap_sem held for reading): VM_FAULT_* bits.
int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, unsigned int flags);
// The page behind an entry; null for special entries (raw frames, the zero page) and for
// corrupt ones, which are reported.
page *vm_normal_page(vm_area_struct *vma, unsigned long addr, pte_t pte);
void print_bad_pte(vm_area_struct *vma, unsigned long addr, pte_t pte, page *page);
// Prints prefix and the file mapped at ip with the mapping's start and length.
void print_vma_addr(const char *prefix, unsigned long ip);
// A page table for an empty middle-directory entry of a user space; 0 or -ENOMEM.
int __pte_alloc(mm_struct *mm, pmd_t *pmd, unsigned long address);
void pgd_clear_bad(pgd_t *pgd);
// Copies one user page through two temporary mappings.
void copy_user_highpage(page *to, page *from, unsigned long vaddr, vm_area_struct *vma);
// Whether the entry still equals orig_pte (under its lock); unmaps the table.
int pte_unmap_same(mm_struct *mm, pmd_t *pmd, pte_t *page_table, pte_t orig_pte);
// Frame of the kernel's shared zero page.
extern unsigned long zero_pfn;
void init_zero_pfn(void);
}
