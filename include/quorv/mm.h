// Page descriptors: the frame each describes, its zone, its reference count, and the kernel
// addresses of the frames.
#pragma once

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <quorv/compiler.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/page-flags.h>
#include <quorv/errno.h>
#include <quorv/mman.h>
#include <quorv/resource.h>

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
extern gfp_t gfp_allowed_mask;
}

// Mapping regions: flags, protections, lookup, merging, splitting, unmapping and the mapping
// calls of user address spaces.

// The end of the user address space and the start of the bottom-up mapping area.
#ifndef TASK_SIZE
#define TASK_SIZE 0xC0000000UL
#endif
#define TASK_UNMAPPED_BASE 0x40000000UL

#define VM_READ 0x00000001
#define VM_WRITE 0x00000002
#define VM_EXEC 0x00000004
#define VM_SHARED 0x00000008
#define VM_MAYREAD 0x00000010
#define VM_MAYWRITE 0x00000020
#define VM_MAYEXEC 0x00000040
#define VM_MAYSHARE 0x00000080
#define VM_GROWSDOWN 0x00000100
#define VM_PFNMAP 0x00000400
#define VM_DENYWRITE 0x00000800
#define VM_EXECUTABLE 0x00001000
#define VM_LOCKED 0x00002000
#define VM_IO 0x00004000
#define VM_SEQ_READ 0x00008000
#define VM_RAND_READ 0x00010000
#define VM_DONTCOPY 0x00020000
#define VM_DONTEXPAND 0x00040000
#define VM_RESERVED 0x00080000
#define VM_ACCOUNT 0x00100000
#define VM_NORESERVE 0x00200000
#define VM_HUGETLB 0x00400000
#define VM_NONLINEAR 0x00800000
#define VM_INSERTPAGE 0x02000000
#define VM_ALWAYSDUMP 0x04000000
#define VM_CAN_NONLINEAR 0x08000000
#define VM_MIXEDMAP 0x10000000
#define VM_PFN_AT_MMAP 0x40000000

// Regions that never merge.
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_RESERVED | VM_PFNMAP)
static_assert(VM_SPECIAL == 0xC4400);
// Default data flags (0x73), with VM_EXEC when the personality reads as executable.
#define VM_DATA_DEFAULT_FLAGS_NOEXEC (VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)
#define READ_IMPLIES_EXEC 0x0400000
#define ADDR_COMPAT_LAYOUT 0x0200000
#define ADDR_NO_RANDOMIZE 0x0040000
#define VM_DATA_DEFAULT_FLAGS                                                         \
	(VM_DATA_DEFAULT_FLAGS_NOEXEC | ((current->personality & READ_IMPLIES_EXEC) ? VM_EXEC : 0))
#define VM_STACK_DEFAULT_FLAGS VM_DATA_DEFAULT_FLAGS
#define VM_STACK_FLAGS (VM_GROWSDOWN | VM_STACK_DEFAULT_FLAGS | VM_ACCOUNT)

// Overcommit modes.
#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2

#define DEFAULT_MAX_MAP_COUNT 65530

extern "C" {
struct file;
struct anon_vma;
struct mempolicy;
struct task_struct;

// Page-table entry flags of new pages, indexed by vm_flags & 0xF.
extern pgprot_t protection_map[16];
pgprot_t vm_get_page_prot(unsigned long vm_flags);

extern int sysctl_max_map_count;
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern int sysctl_legacy_va_layout;
// Lowest address a mapping hint may ask for.
extern unsigned long mmap_min_addr;
extern kmem_cache *vm_area_cachep;

// First region with vm_end > addr, or null; the one before it in *pprev.
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr);
vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev);
vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr);
int expand_stack(vm_area_struct *vma, unsigned long address);
int expand_stack_downwards(vm_area_struct *vma, unsigned long address);

int split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below);
void vma_adjust(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		vm_area_struct *insert);
vm_area_struct *vma_merge(mm_struct *mm, vm_area_struct *prev, unsigned long addr, unsigned long end,
			  unsigned long vm_flags, anon_vma *anon_vma, file *file, unsigned long pgoff,
			  mempolicy *policy);
vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff);
int insert_vm_struct(mm_struct *mm, vm_area_struct *vma);
void vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link,
	      rb_node *rb_parent);
void __vma_link_rb(mm_struct *mm, vm_area_struct *vma, rb_node **rb_link, rb_node *rb_parent);
void unlink_file_vma(vm_area_struct *vma);
// Frees a region after its removal from the lists: charges, close, file reference.
vm_area_struct *remove_vma(vm_area_struct *vma);
anon_vma *find_mergeable_anon_vma(vm_area_struct *vma);
int vma_wants_writenotify(vm_area_struct *vma);
int install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    page **pages);

int do_munmap(mm_struct *mm, unsigned long start, size_t len);
void exit_mmap(mm_struct *mm);

void vm_stat_account(mm_struct *mm, unsigned long flags, file *file, long pages);
int may_expand_vm(mm_struct *mm, unsigned long npages);
int __vm_enough_memory(mm_struct *mm, long pages, int cap_sys_admin);
int security_vm_enough_memory(long pages);
int mm_take_all_locks(mm_struct *mm);
void mm_drop_all_locks(mm_struct *mm);

// The layout and the mapping calls; callers hold mmap_sem for writing.
void arch_pick_mmap_layout(mm_struct *mm);
unsigned long get_unmapped_area(file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long arch_get_unmapped_area(file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
void arch_unmap_area(mm_struct *mm, unsigned long addr);
void arch_unmap_area_topdown(mm_struct *mm, unsigned long addr);
unsigned long do_mmap_pgoff(file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff);
unsigned long mmap_region(file *file, unsigned long addr, unsigned long len, unsigned long flags,
			  unsigned int vm_flags, unsigned long pgoff);
// Anonymous data mapping for the executable loaders (soft container charge).
unsigned long do_brk(unsigned long addr, unsigned long len);

// Address spaces of fork, exec and exit.
mm_struct *mm_alloc(void);
mm_struct *mm_init(mm_struct *mm, task_struct *p);
mm_struct *dup_mm(task_struct *tsk);
}

// The mapping core with a byte offset (the executable loaders' form).
inline unsigned long do_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
			     unsigned long flag, unsigned long offset)
{
	if (offset + PAGE_ALIGN(len) < offset)
		return (unsigned long)-EINVAL;
	if (offset & ~PAGE_MASK)
		return (unsigned long)-EINVAL;
	return do_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

// Whether the region holds the user address.
inline bool vma_contains(const vm_area_struct *vma, unsigned long addr)
{
	return vma && vma->vm_start <= addr && addr < vma->vm_end;
}

// The lowest user address page tables are built for.
#define FIRST_USER_ADDRESS 0UL
// Huge pages of the three-level tables.
#define HPAGE_SHIFT 21
#define HPAGE_SIZE (1UL << HPAGE_SHIFT)

// Resident pages of a space and the high-water marks kept before they shrink.
inline unsigned long get_mm_rss(const mm_struct *mm)
{
	return (unsigned long)(__atomic_load_n(&mm->_file_rss.counter, __ATOMIC_RELAXED) +
			       __atomic_load_n(&mm->_anon_rss.counter, __ATOMIC_RELAXED));
}
inline void update_hiwater_rss(mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}
inline void update_hiwater_vm(mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}

extern "C" {
// The executable file of a space (/proc's exe link), held while it has VM_EXECUTABLE regions.
void set_mm_exe_file(mm_struct *mm, file *new_exe_file);
file *get_mm_exe_file(mm_struct *mm);
void dup_mm_exe_file(mm_struct *oldmm, mm_struct *newmm);
void added_exe_file_vma(mm_struct *mm);
void removed_exe_file_vma(mm_struct *mm);

// Locked regions: whether the caller may lock at all, fault in and lock a region that just
// became VM_LOCKED (0, or the pages that cannot be locked), and unlock a range (acct: give
// back the container's lockedpages too).
int can_do_mlock(void);
long mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end);
void __munlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end, int acct);
// Page-level lock state (the page locked by the caller): mark a page of a locked region,
// unmark it unless another locked region still maps it, and account a page whose mark the
// caller already cleared (truncation, copy-on-write).
void mlock_vma_page(page *page);
// Only the mark and its count, for a page not yet on any list (its caller places it): 1 when
// the page was not marked before.
int __mlock_vma_page(page *page);
void munlock_vma_page(page *page);
void __clear_page_mlock(page *page);
// Locked shared-memory segments per user: 1 when size more bytes may be locked by user.
struct user_struct;
extern spinlock_t shmlock_user_lock;
int user_shm_lock(size_t size, user_struct *user);
void user_shm_unlock(size_t size, user_struct *user);
// Locked-memory accounting for drivers: 0 or -ENOMEM against rlim (RLIMIT_AS, RLIMIT_MEMLOCK).
int account_locked_memory(mm_struct *mm, rlimit *rlim, size_t size);
void refund_locked_memory(mm_struct *mm, size_t size);

// Resizing and moving a mapping (mmap_sem held for writing): the new address or an error value.
unsigned long do_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			unsigned long new_addr);
// Its steps: the region holding [addr, addr + old_len) checked for growing to new_len (the
// pages committed in *p) or an error pointer, and the move of a range to new_addr.
vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
			      unsigned long *p);
unsigned long move_vma(vm_area_struct *vma, unsigned long old_addr, unsigned long old_len, unsigned long new_len,
		       unsigned long new_addr);
// Whether the page at pgoff of mapping is resident and up to date (mincore's byte).
struct address_space;
unsigned char mincore_page(address_space *mapping, unsigned long pgoff);
// Handles a frame reported (or injected) as failed: 0 when it was dealt with; ref counts the
// references the caller holds.
int __memory_failure(unsigned long pfn, int trapno, int ref);
void memory_failure(unsigned long pfn, int trapno);
// vm sysctls: signal mapping processes when the error is found; 0 = every error panics.
extern int sysctl_memory_failure_early_kill;
extern int sysctl_memory_failure_recovery;
// Frames marked poisoned so far.
extern unsigned long mce_bad_pages;
struct ctl_table;
extern ctl_table vm_memory_failure_sysctls[];
// Whether the frame lies in a block on the buddy allocator's free lists.
bool is_free_buddy_page(page *pg);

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
// Frame of the kernel's shared zero page.
extern unsigned long zero_pfn;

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

extern "C" {
// Changing regions in place (mprotect, mremap): new flags for [start, end) of a region, and
// moving the page-table entries of len bytes; the bytes moved.
int mprotect_fixup(vm_area_struct *vma, vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags);
unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len);
// The executable file of an address space (holds a reference).
void set_mm_exe_file(mm_struct *mm, file *new_exe_file);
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
