// Reverse mapping: from a page to the entries that map it. Anonymous pages reach their regions
// through the anchor they point at; file pages through their mapping's tree of regions.
#pragma once

#include <asm/pgtable_types.h>
#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct kmem_cache;
struct mem_cgroup;

struct anon_vma {
	spinlock_t lock;  // guards the list
	list_head head;  // the regions whose anonymous pages this anchor ties
};
static_assert(sizeof(anon_vma) == 12);

extern kmem_cache *anon_vma_cachep;

// Unmap modes: the action in the low byte, modifiers above.
enum ttu_flags {
	TTU_UNMAP = 0,
	TTU_MIGRATION = 1,
	TTU_MUNLOCK = 2,
	TTU_ACTION_MASK = 0xff,
	TTU_IGNORE_MLOCK = 1 << 8,
	TTU_IGNORE_ACCESS = 1 << 9,
	TTU_IGNORE_HWPOISON = 1 << 10,
};
#define TTU_ACTION(x) ((x) & TTU_ACTION_MASK)

// Results of try_to_unmap and try_to_munlock.
#define SWAP_SUCCESS 0  // no mapping left
#define SWAP_AGAIN 1  // some mappings remain
#define SWAP_FAIL 2  // the page is in active use
#define SWAP_MLOCK 3  // a locked region maps the page

// Bytes a nonlinear region is scanned in per step.
#define CLUSTER_SIZE 0x20000UL
#define CLUSTER_MASK (~(CLUSTER_SIZE - 1))

// An anchor for the region's anonymous pages before the first one; 0 or -ENOMEM.
int anon_vma_prepare(vm_area_struct *vma);
void anon_vma_link(vm_area_struct *vma);
// As anon_vma_link with the anchor's lock held by the caller.
void __anon_vma_link(vm_area_struct *vma);
void anon_vma_unlink(vm_area_struct *vma);
// next is merged into vma: next leaves the anchor's list.
void __anon_vma_merge(vm_area_struct *vma, vm_area_struct *next);

// The locked anchor of a mapped anonymous page, or null.
anon_vma *page_lock_anon_vma(page *page);
void page_unlock_anon_vma(anon_vma *anon_vma);
// The user address of the page in the region, or -EFAULT.
unsigned long page_address_in_vma(page *page, vm_area_struct *vma);
// The entry mapping exactly this page at address, returned locked (*ptlp), or null.
pte_t *page_check_address(page *page, mm_struct *mm, unsigned long address, spinlock_t **ptlp, int sync);
int page_mapped_in_vma(page *page, vm_area_struct *vma);

void page_add_anon_rmap(page *page, vm_area_struct *vma, unsigned long address);
// A page nobody sees yet: its first mapping, and onto the LRU.
void page_add_new_anon_rmap(page *page, vm_area_struct *vma, unsigned long address);
void page_add_file_rmap(page *page);
void page_remove_rmap(page *page);

// References found in the page's mappings (accessed bits, cleared on the way); *vm_flags
// gets the flags of the regions that referenced it.
int page_referenced(page *page, int is_locked, mem_cgroup *cnt, unsigned long *vm_flags);
// Write-protects the page in every shared mapping; 1 if one had it dirty or writable.
int page_mkclean(page *page);
int try_to_unmap(page *page, enum ttu_flags flags);
int try_to_munlock(page *page);
}

// Whether any page-table entry maps the page.
inline bool page_mapped(const page *pg) { return pg->_mapcount.counter >= 0; }
