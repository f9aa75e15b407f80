// Virtually contiguous kernel memory and mappings in the vmalloc window: address ranges,
// named areas with their guard page, page-backed allocations, mappings of the caller's pages
// and short-lived small mappings carved from per-CPU blocks.
#pragma once

#include <asm/pgtable_types.h>
#include <quorv/gfp_flags.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/radix-tree.h>
#include <quorv/rbtree.h>
#include <quorv/rcupdate.h>
#include <quorv/smp.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// Kinds of named area.
#define VM_IOREMAP 0x00000001UL  // I/O remapping
#define VM_ALLOC 0x00000002UL    // backed by vmalloc's own pages
#define VM_MAP 0x00000004UL      // the caller's pages (vmap)
#define VM_USERMAP 0x00000008UL  // may be mapped into user space
#define VM_VPAGES 0x00000010UL   // the page array itself came from vmalloc

// States of an address range.
#define VM_LAZY_FREE 0x01UL     // freed, still mapped, waiting for the purge
#define VM_LAZY_FREEING 0x02UL  // being purged
#define VM_VM_AREA 0x04UL       // private is the vm_struct

// Small mappings: blocks of 64 pages serve requests of up to 32.
#define VMAP_BBMAP_BITS 64
#define VMAP_BLOCK_SIZE (VMAP_BBMAP_BITS * 4096UL)
#define VMAP_MAX_ALLOC 32

extern "C" {
struct page;

// A named area of the window.
struct vm_struct {
	vm_struct *next;  // in vmlist, by address
	void *addr;
	unsigned long size;  // bytes, the guard page included
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	unsigned long phys_addr;  // physical start of an I/O remapping
	void *caller;
};

// One allocated address range.
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;  // one past the last address
	unsigned long flags;
	struct rb_node rb_node;  // in vmap_area_root, by va_start
	list_head list;          // in vmap_area_list, by address (read under RCU)
	list_head purge_list;
	void *private_;  // the vm_struct, or the owning vmap_block
	struct rcu_head rcu_head;
};

// The blocks with never-used pages that one CPU allocates small mappings from.
struct vmap_block_queue {
	spinlock_t lock;
	list_head free;  // newest first
};

struct vmap_block {
	spinlock_t lock;
	vmap_area *va;
	struct vmap_block_queue *vbq;
	unsigned long free;   // pages never handed out
	unsigned long dirty;  // pages handed out and returned, still mapped
	unsigned long alloc_map[VMAP_BBMAP_BITS / 32];  // ever handed out
	unsigned long dirty_map[VMAP_BBMAP_BITS / 32];  // returned
	list_head free_list;  // in the queue while free > 0
	struct rcu_head rcu_head;
	list_head purge;
};

extern rb_root vmap_area_root;
extern list_head vmap_area_list;
extern spinlock_t vmap_area_lock;
extern vm_struct *vmlist;
extern rwlock_t vmlist_lock;
extern atomic_t vmap_lazy_nr;
extern unsigned long vmap_area_pcpu_hole;
extern int vmap_initialized;
extern spinlock_t purge_lock;
DECLARE_PER_CPU(vmap_block_queue, vmap_block_queue);
extern radix_tree_root vmap_block_tree;
extern spinlock_t vmap_block_tree_lock;

// Address ranges.
vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
			   unsigned long vend, int node, gfp_t gfp_mask);
vmap_area *find_vmap_area(unsigned long addr);
void free_unmap_vmap_area_noflush(vmap_area *va);
int is_vmalloc_or_module_addr(const void *x);

// Kernel page tables of the window.
int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot, struct page **pages);
int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, struct page **pages);
void vunmap_page_range(unsigned long addr, unsigned long end);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);

// Named areas.
vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end);
vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end, void *caller);
vm_struct *get_vm_area(unsigned long size, unsigned long flags);
vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller);
vm_struct *remove_vm_area(const void *addr);
void free_vm_area(vm_struct *area);
vm_struct *alloc_vm_area(unsigned long size);
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
			      gfp_t gfp_mask);
void pcpu_free_vm_areas(vm_struct **vms, int nr_vms);
void vm_area_register_early(vm_struct *vm, size_t align);
vm_struct *find_vm_area(const void *addr);
int map_vm_area(vm_struct *area, pgprot_t prot, struct page ***pages);

// Page-backed memory.
void *vmalloc(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vmalloc_exec(unsigned long size);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot);
void *ub_vmalloc(unsigned long size);
void *ub_vmalloc_node(unsigned long size, int node);
void *vmalloc_best(unsigned long size);
void *ub_vmalloc_best(unsigned long size);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, pgprot_t prot, int node,
		     void *caller);
void *__vmalloc_area(vm_struct *area, gfp_t gfp_mask, pgprot_t prot);
void vfree(const void *addr);

// The caller's pages.
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);
void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases(void);

// Copies count bytes of the window at addr, with holes read as zeros.
long vread(char *buf, char *addr, unsigned long count);

// Maps memory from vmalloc_user into a user mapping, starting pgoff pages into the area.
struct vm_area_struct;
int remap_vmalloc_range(vm_area_struct *vma, void *addr, unsigned long pgoff);

// Copies the kernel's vmalloc mappings into every page directory.
void vmalloc_sync_all(void);
}

extern "C" {
void vmalloc_init(void);
}
