// Records of the memory manager shared by its users: the frame descriptor, the address space
// and its mapping regions.
#pragma once

#include <asm/mmu.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <quorv/cpumask.h>
#include <quorv/list.h>
#include <quorv/prio_tree.h>
#include <quorv/rbtree.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct mm_struct;
struct file;
struct anon_vma;
struct vm_operations_struct;

// One mapping region of an address space.
struct vm_area_struct {
	mm_struct *vm_mm;  // owning address space
	unsigned long vm_start;  // first address (page aligned)
	unsigned long vm_end;  // first address after the mapping
	vm_area_struct *vm_next;  // next region by address, null at the end
	pgprot_t vm_page_prot;  // entry flags of new pages (from protection_map)
	unsigned long vm_flags;  // VM_*
	rb_node vm_rb;  // node in mm_rb
	// The node in the file's priority-search tree, or the chain of regions with the same
	// page range (the chained ones have parent null; head cross-links tree region and chain),
	// or the link on the file's nonlinear list.
	union {
		struct {
			list_head list;
			void *parent;
			vm_area_struct *head;
		} vm_set;
		raw_prio_tree_node prio_tree_node;
	} shared;
	list_head anon_vma_node;  // link on anon_vma's list
	struct anon_vma *anon_vma;  // anchor of its anonymous pages, null until the first one
	const vm_operations_struct *vm_ops;  // null for anonymous regions
	unsigned long vm_pgoff;  // offset of vm_start in the file, in pages (vm_start >> 12 when anonymous)
	file *vm_file;  // mapped file, with a reference; null when anonymous
	void *vm_private_data;
	unsigned long vm_truncate_count;  // truncation generation seen by the last unmap scan
	vm_area_struct *vm_prev;  // previous region by address, null for the first
};
static_assert(sizeof(vm_area_struct::shared) == 16);
static_assert(offsetof(decltype(vm_area_struct::shared), vm_set.parent) ==
	      offsetof(raw_prio_tree_node, parent));
static_assert(offsetof(vm_area_struct, vm_page_prot) == 16 && offsetof(vm_area_struct, vm_flags) == 24 &&
	      offsetof(vm_area_struct, vm_rb) == 28 && offsetof(vm_area_struct, shared) == 40 &&
	      offsetof(vm_area_struct, anon_vma_node) == 56 && offsetof(vm_area_struct, vm_pgoff) == 72 &&
	      offsetof(vm_area_struct, vm_prev) == 88 && sizeof(vm_area_struct) == 92);
}

// Pages the region spans.
inline unsigned long vma_pages(const vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

extern "C" {
struct address_space;
struct kmem_cache;
struct user_beancounter;
struct page_beancounter;

// The descriptor of one 4096-byte frame.
struct page {
	unsigned long flags;  // page flags in bits 0-24, zone index in bits 30-31
	atomic_t _count;  // references; 0 while free
	union {
		atomic_t _mapcount;  // page-table mappings minus one
		struct {
			u16 inuse;
			u16 objects;
		};
	};
	union {
		struct {
			unsigned long private_;  // `private` is a C++ keyword
			address_space *mapping;
		};
		spinlock_t ptl;
		kmem_cache *slab;
		page *first_page;
	};
	union {
		unsigned long index;
		void *freelist;
	};
	list_head lru;
	union {
		user_beancounter *page_ub;
		page_beancounter *page_pb;
		user_beancounter **slub_ubs;
	} bc;
};
static_assert(sizeof(page) == 36);
static_assert(offsetof(page, _count) == 4 && offsetof(page, _mapcount) == 8 &&
	      offsetof(page, objects) == 10 && offsetof(page, private_) == 12 &&
	      offsetof(page, mapping) == 16 && offsetof(page, index) == 20 &&
	      offsetof(page, lru) == 24 && offsetof(page, bc) == 32);

struct pgd_t;
struct quorv_binfmt;
struct core_state;
struct mmu_notifier_mm;

// Entries of the saved auxiliary vector (pairs, with the terminating pair).
#define AT_VECTOR_SIZE 42

// A user address space: its regions, layout, page tables, counters and container charge.
struct mm_struct {
	vm_area_struct *mmap;  // regions in address order
	rb_root mm_rb;  // the same regions keyed by address
	vm_area_struct *mmap_cache;  // last region find_vma returned
	// Free-range finder of the layout and its cache update after an unmap.
	unsigned long (*get_unmapped_area)(file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	void (*unmap_area)(mm_struct *mm, unsigned long addr);
	unsigned long mmap_base;  // base of the mapping area (its top when top-down)
	unsigned long task_size;  // size of the user space
	unsigned long cached_hole_size;  // largest hole below free_area_cache (bytes)
	unsigned long free_area_cache;  // where the next unmapped-area search starts
	pgd_t *pgd;
	atomic_t mm_users;  // tasks and temporary borrowers of the space
	atomic_t mm_count;  // references on the record; all mm_users together hold one
	int map_count;  // regions
	rw_semaphore mmap_sem;  // read for faults, write for changes of the region set
	spinlock_t page_table_lock;
	list_head mmlist;  // link in the swap-off list
	atomic_t _file_rss, _anon_rss;  // resident pages, updated without the lock
	unsigned long hiwater_rss, hiwater_vm;
	unsigned long total_vm, locked_vm, shared_vm, exec_vm, stack_vm, reserved_vm;  // pages
	unsigned long def_flags;  // added to every new region
	unsigned long nr_ptes;  // page-table pages
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[AT_VECTOR_SIZE];
	quorv_binfmt *binfmt;  // format that loaded the program
	cpumask_t cpu_vm_mask;  // CPUs that may hold its TLB entries
	mm_context_t context;
	unsigned long faultstamp;
	unsigned int token_priority;
	unsigned int last_interval;
	unsigned long flags;  // the low 9 bits are inherited: dump filter and dumpable state
	unsigned int vps_dumpable : 2;  // container dump permission
	unsigned int oom_killed : 1;
	user_beancounter *mm_ub;  // charged for this space, with a reference; null: no charging
	struct core_state *core_state;
	spinlock_t ioctx_lock;
	hlist_head ioctx_list;
	file *exe_file;
	unsigned long num_exe_file_vmas;
	struct mmu_notifier_mm *mmu_notifier_mm;  // null when none registered
};
static_assert(offsetof(mm_struct, mm_rb) == 4 && offsetof(mm_struct, mmap_base) == 20 &&
	      offsetof(mm_struct, pgd) == 36 && offsetof(mm_struct, mm_users) == 40 &&
	      offsetof(mm_struct, mmap_sem) == 52);
}
