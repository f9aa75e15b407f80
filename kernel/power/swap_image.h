// The image's layout in a swap area: the header page that carries the signature and the
// chain of map pages that list the image's blocks.
#pragma once

#include <quorv/mm_types.h>
#include <quorv/types.h>

#define SWAP_SIG_LEN 10
#define HIBERNATE_SIG "S1SUSPEND"
// Block numbers per map page: the last slot links to the next map page.
#define MAP_PAGE_ENTRIES (PAGE_SIZE / sizeof(u64) - 1)
// Swap pages kept free beyond the image.
#define PAGES_FOR_SWAP_IO 1024
// The highest block whose first sector number fits in 64 bits.
#define SWAP_BLOCK_MAX (~0ULL / (PAGE_SIZE >> 9))

extern "C" {
struct swsusp_header {
	char reserved[PAGE_SIZE - 20 - sizeof(u64) - sizeof(int)];
	u64 image;           // block of the first map page
	unsigned int flags;  // SF_PLATFORM_MODE
	char orig_sig[SWAP_SIG_LEN];
	char sig[SWAP_SIG_LEN];
} __attribute__((packed));

struct swap_map_page {
	u64 entries[MAP_PAGE_ENTRIES];
	u64 next_swap;
};

struct swap_map_handle {
	swap_map_page *cur;
	u64 cur_swap;
	unsigned int k;
};

bool swsusp_is_swap_sig(const char *sig);
bool swsusp_is_image_sig(const char *sig);

struct bio;
// Page-sized I/O on the resume device's swap area (swap.cpp). With a chain the request is
// queued on it (a write sends a copy of buf) and swap_wait_chain waits for them all (-EIO if
// any failed); without one it completes before the call returns. Block 0 is never written
// (-ENOSPC). swap_alloc_block gives a free block of the area, 0 when none is left.
int swap_read_block(u64 block, void *buf, bio **chain);
int swap_write_block(void *buf, u64 block, bio **chain);
int swap_wait_chain(bio **chain);
u64 swap_alloc_block(void);

// The map-page chain (swap_map.cpp). The writer: a map page and its block, each written page
// listed in it, a full page linked to the next and written. The reader: the map page at
// start, then each listed page in turn; a listed block 0 (or one past any sector number) is
// refused with -EFAULT.
int get_swap_writer(swap_map_handle *handle);
int swap_write_page(swap_map_handle *handle, void *buf, bio **chain);
int flush_swap_writer(swap_map_handle *handle);
int get_swap_reader(swap_map_handle *handle, u64 start);
int swap_read_page(swap_map_handle *handle, void *buf, bio **chain);
void release_swap_map(swap_map_handle *handle);
}

static_assert(sizeof(swsusp_header) == PAGE_SIZE);
static_assert(__builtin_offsetof(swsusp_header, image) == 4064);
static_assert(__builtin_offsetof(swsusp_header, flags) == 4072);
static_assert(__builtin_offsetof(swsusp_header, orig_sig) == 4076);
static_assert(__builtin_offsetof(swsusp_header, sig) == 4086);
static_assert(sizeof(swap_map_page) == PAGE_SIZE && MAP_PAGE_ENTRIES == 511);
