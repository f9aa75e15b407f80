// The AGP backend's face to graphics drivers: acquiring a bridge, blocks of graphics memory
// and their binding into the aperture, and what a bridge offers.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
struct page;
struct pci_dev;
struct scatterlist;
struct vm_operations_struct;
struct agp_bridge_data;

enum chipset_type { NOT_SUPPORTED, SUPPORTED };

struct agp_version {
	u16 major;
	u16 minor;
};

struct agp_kern_info {
	agp_version version;
	pci_dev *device;
	chipset_type chipset;
	unsigned long mode;
	unsigned long aper_base;
	size_t aper_size;      // MB
	int max_memory;        // pages
	int current_memory;    // pages
	bool cant_use_aperture;
	unsigned long page_mask;
	const vm_operations_struct *vm_ops;
};

// A block of graphics memory: normal pages (type 0), a chipset's own kinds (1..65535) or
// pages the caller supplies (65536 and above).
#define AGP_USER_TYPES 65536
#define AGP_USER_MEMORY AGP_USER_TYPES
#define AGP_USER_CACHED_MEMORY (AGP_USER_TYPES + 1)

struct agp_memory {
	agp_memory *next;
	agp_memory *prev;
	agp_bridge_data *bridge;
	page **pages;
	size_t page_count;
	int key;
	int num_scratch_pages;
	long pg_start;
	u32 type;
	u32 physical;
	bool is_bound;
	bool is_flushed;
	bool vmalloc_flag;
	list_head mapped_list;  // in the bridge's bound blocks
	scatterlist *sg_list;
	int num_sg;
};

extern agp_bridge_data *agp_bridge;
extern agp_bridge_data *(*agp_find_bridge)(pci_dev *pdev);
extern int agp_memory_reserved;

agp_bridge_data *agp_backend_acquire(pci_dev *pdev);
void agp_backend_release(agp_bridge_data *bridge);
int agp_copy_info(agp_bridge_data *bridge, agp_kern_info *info);
agp_memory *agp_allocate_memory(agp_bridge_data *bridge, size_t page_count, u32 type);
void agp_free_memory(agp_memory *curr);
int agp_bind_memory(agp_memory *curr, long pg_start);
int agp_unbind_memory(agp_memory *curr);
void agp_enable(agp_bridge_data *bridge, u32 mode);
void agp_flush_chipset(agp_bridge_data *bridge);
}
