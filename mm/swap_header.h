// The first page of a swap area: its check, and the walk that maps a swap file's pages to
// device blocks.
#pragma once

#include <quorv/types.h>

#define SWAP_HEADER_VERSION_OFFSET 1024
#define SWAP_HEADER_BADPAGES_OFFSET 1536
#define SWAP_SIGNATURE_OFFSET 4086
#define SWAP_SIGNATURE "SWAPSPACE2"

extern "C" {
// What the header allows, once checked.
struct swap_header_info {
	unsigned long maxpages;     // slots the map holds
	unsigned long good_pages;   // usable slots
	unsigned long last_page;
	unsigned long nr_badpages;
};

// Checks the header page (4096 bytes, byte-swapped in place when written in the other order)
// against the area's size in pages (0: unknown), filling map (maxpages entries, zeroed by the
// caller; bad slots get bad_value) once maxpages is known through the callback. 0 or -EINVAL
// (with the system's message), -ENOMEM from the callback.
int parse_swap_header(unsigned char *hdr, unsigned long size_pages, bool regular_file,
		      swap_header_info *info, unsigned short *(*alloc_map)(unsigned long maxpages, void *arg),
		      void *arg);

// The blocks of a file, one page at a time: the device block of each file block (0 = hole).
struct swap_file_blocks {
	// Device block of file block n, 0 for a hole.
	u64 (*bmap)(void *arg, u64 block);
	void *arg;
	unsigned blkbits;       // log2 of the block size
	u64 file_blocks;        // blocks the file has
};
// Adds each usable page of the file as a slot through add (start slot, count, start device page:
// 1 new extent, 0 merged, <0 error) up to maxpages slots. Fills the number of slots, the lowest
// and highest device pages of slots 1 and up. 0, -EINVAL for a hole (with the message), or add's error.
int walk_swap_file(const swap_file_blocks *blocks, unsigned long maxpages,
		   int (*add)(void *arg, unsigned long slot, unsigned long n, u64 block), void *add_arg,
		   unsigned long *slots, u64 *lowest, u64 *highest, int *nr_extents);
}
