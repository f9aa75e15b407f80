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
}

static_assert(sizeof(swsusp_header) == PAGE_SIZE);
static_assert(__builtin_offsetof(swsusp_header, image) == 4064);
static_assert(__builtin_offsetof(swsusp_header, flags) == 4072);
static_assert(__builtin_offsetof(swsusp_header, orig_sig) == 4076);
static_assert(__builtin_offsetof(swsusp_header, sig) == 4086);
static_assert(sizeof(swap_map_page) == PAGE_SIZE && MAP_PAGE_ENTRIES == 511);
