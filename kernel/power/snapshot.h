// The hibernation image's bitmaps and the allocator their descriptors come from.
#pragma once

#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/utsname.h>

#include "power.h"

// One page of bits covers this many frames.
#define BM_BITS_PER_BLOCK (PAGE_SIZE * 8)
#define BM_END_OF_MAP (~0UL)

// Whether an allocation must avoid frames the image will overwrite, and whether freeing clears
// a page's free mark.
#define PG_ANY 0
#define PG_SAFE 1
#define PG_UNSAFE_CLEAR 1
#define PG_UNSAFE_KEEP 0

extern "C" {
struct bm_block {
	list_head hook;
	unsigned long start_pfn;
	unsigned long end_pfn;  // exclusive
	unsigned long *data;
};

struct bm_position {
	bm_block *block;
	int bit;
};

struct linked_page;

struct memory_bitmap {
	list_head blocks;
	linked_page *p_list;
	bm_position cur;
};

#define LINKED_PAGE_DATA_SIZE (PAGE_SIZE - sizeof(void *))

struct linked_page {
	linked_page *next;
	char data[LINKED_PAGE_DATA_SIZE];
};

struct chain_allocator {
	linked_page *chain;
	unsigned int used_space;
	gfp_t gfp_mask;
	int safe_needed;
};

extern unsigned int allocated_unsafe_pages;

void *get_image_page(gfp_t gfp, int safe_needed);
void free_image_page(void *addr, int clear_nosave_free);
void chain_init(chain_allocator *ca, gfp_t gfp_mask, int safe_needed);
void *chain_alloc(chain_allocator *ca, unsigned int size);

int memory_bm_create(memory_bitmap *bm, gfp_t gfp_mask, int safe_needed);
void memory_bm_free(memory_bitmap *bm, int clear_nosave_free);
// Leaves bm empty without freeing anything: its pages were freed with the rest.
void memory_bm_forget(memory_bitmap *bm);
void memory_bm_set_bit(memory_bitmap *bm, unsigned long pfn);
// Sets pfn's bit when a block covers it: 0, or -EFAULT.
int mem_bm_set_bit_check(memory_bitmap *bm, unsigned long pfn);
void memory_bm_clear_bit(memory_bitmap *bm, unsigned long pfn);
int memory_bm_test_bit(memory_bitmap *bm, unsigned long pfn);
// The next set frame after the last position, or BM_END_OF_MAP (and back to the start).
unsigned long memory_bm_next_pfn(memory_bitmap *bm);
void memory_bm_position_restart(memory_bitmap *bm);

// The image in memory, shared by its copy and its stream.
struct pbe {
	void *address;       // where the loaded copy is
	void *orig_address;  // where it belongs
	pbe *next;
};

struct highmem_pbe {
	page *copy_page;
	page *orig_page;
	highmem_pbe *next;
};

// The stream's first page.
struct swsusp_info {
	new_utsname uts;
	u32 version_code;
	u32 num_physpages;
	int cpus;
	u32 image_pages;
	u32 pages;
	u32 size;
} __attribute__((aligned(PAGE_SIZE)));

extern memory_bitmap orig_bm, copy_bm;
extern unsigned int nr_copy_pages, nr_meta_pages;
extern unsigned long alloc_normal, alloc_highmem;
extern void *buffer;
extern pbe *restore_pblist;
extern highmem_pbe *highmem_pblist;

// Saveable frames of the zones of one kind (after marking the free ones).
unsigned int count_data_pages(void);
unsigned int count_highmem_pages(void);
page *saveable_page(zone *z, unsigned long pfn);
page *saveable_highmem_page(zone *z, unsigned long pfn);
unsigned int snapshot_additional_pages(zone *z);
int swsusp_save(void);
// Drops the restore lists (their pages go with the rest of the image's).
void restore_lists_forget(void);
// The running kernel's version code, as the image header carries it.
u32 snapshot_version_code(void);

// Marks every registered no-save frame in bm.
void mark_nosave_pages(memory_bitmap *bm);
void __register_nosave_region(unsigned long start_pfn, unsigned long end_pfn, int use_kmalloc);
}

extern "C" {
// A reader's or writer's place in the image stream.
struct snapshot_handle {
	loff_t offset;            // bytes done
	unsigned int cur;         // the stream page in hand
	unsigned int cur_offset;  // bytes done in it
	unsigned int prev;        // the page last prepared
	void *buffer;             // where the caller reads or writes the current page
	unsigned int buf_offset;
	int sync_read;            // the caller may read ahead
};

int snapshot_read_next(snapshot_handle *handle, size_t count);
int snapshot_write_next(snapshot_handle *handle, size_t count);
void snapshot_write_finalize(snapshot_handle *handle);
int snapshot_image_loaded(snapshot_handle *handle);
unsigned long snapshot_get_image_size(void);
}
