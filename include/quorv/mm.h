// Page descriptors: the frame each describes, its zone, its reference count, and the kernel
// addresses of the frames.
#pragma once

#include <asm/page_types.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/page-flags.h>
#include <quorv/errno.h>
#include <quorv/mman.h>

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
