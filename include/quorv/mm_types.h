// Records of the memory manager shared by its users. The mapping region holds so far only the
// fields the file mapping tree reads; the memory manager completes the record around them.
#pragma once

#include <asm/page_types.h>
#include <quorv/list.h>
#include <quorv/prio_tree.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct vm_area_struct {
	unsigned long vm_start;  // first address (page aligned)
	unsigned long vm_end;    // first address after the mapping
	// The node in the file's priority-search tree, or the chain of regions with the same
	// page range (the chained ones have parent null; head cross-links tree region and chain).
	union {
		struct {
			list_head list;
			void *parent;
			vm_area_struct *head;
		} vm_set;
		raw_prio_tree_node prio_tree_node;
	} shared;
	unsigned long vm_pgoff;  // offset of vm_start in the file, in pages
};
static_assert(sizeof(vm_area_struct::shared) == 16);
static_assert(offsetof(decltype(vm_area_struct::shared), vm_set.parent) ==
	      offsetof(raw_prio_tree_node, parent));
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

// An address space: its counts and the handles fork and exit use; the memory manager
// completes the record with the regions.
struct mm_struct {
	atomic_t mm_users;  // tasks and temporary borrowers of the space
	atomic_t mm_count;  // references on the record; all mm_users together hold one
	pgd_t *pgd;
	int map_count;  // regions
	spinlock_t page_table_lock;
	list_head mmlist;  // link in the swap-off list
	unsigned long free_area_cache;  // where the next unmapped-area search starts
	unsigned long cached_hole_size;
	unsigned long mmap_base;
	unsigned long hiwater_rss, hiwater_vm;
	unsigned long total_vm, locked_vm;
	unsigned long def_flags;
	unsigned long nr_ptes;
	unsigned long flags;  // the low 9 bits are inherited: dump filter and dumpable state
	int token_priority;
	unsigned int last_interval;
	user_beancounter *mm_ub;  // charged for this space, with a reference
};
}
