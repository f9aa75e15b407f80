// Checking a swap area's header page and walking a swap file's blocks. Kept apart from the
// area table so that both can be exercised on their own.
#include "swap_header.h"

#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/swap.h>

namespace {

u32 get_u32(const unsigned char *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return v;
}

void put_u32(unsigned char *p, u32 v) { memcpy(p, &v, 4); }

void swab_field(unsigned char *p) { put_u32(p, __builtin_bswap32(get_u32(p))); }

}  // namespace

extern "C" {

int parse_swap_header(unsigned char *hdr, unsigned long size_pages, bool regular_file,
		      swap_header_info *info, unsigned short *(*alloc_map)(unsigned long maxpages, void *arg),
		      void *arg)
{
	unsigned char *version = hdr + SWAP_HEADER_VERSION_OFFSET;
	if (memcmp(hdr + SWAP_SIGNATURE_OFFSET, SWAP_SIGNATURE, 10)) {
		printk(KERN_ERR "Unable to find swap-space signature\n");
		return -EINVAL;
	}
	// Written on a machine of the other byte order.
	if (get_u32(version) == 0x01000000) {
		swab_field(version);
		swab_field(version + 4);
		swab_field(version + 8);
		u32 n = get_u32(version + 8);
		for (u32 i = 0; i < n && i < SWAP_MAX_BADPAGES; i++)
			swab_field(hdr + SWAP_HEADER_BADPAGES_OFFSET + 4 * i);
	}
	if (get_u32(version) != 1) {
		printk(KERN_WARNING "Unable to handle swap header version %d\n", (int)get_u32(version));
		return -EINVAL;
	}
	unsigned long last_page = get_u32(version + 4);
	unsigned long nr_badpages = get_u32(version + 8);
	unsigned long maxpages = last_page < SWAP_MAX_SLOTS ? last_page : SWAP_MAX_SLOTS;
	if (!maxpages)
		return -EINVAL;
	if (size_pages && size_pages < maxpages) {
		printk(KERN_WARNING "Swap area shorter than signature indicates\n");
		return -EINVAL;
	}
	if (nr_badpages && regular_file)
		return -EINVAL;
	if (nr_badpages > SWAP_MAX_BADPAGES)
		return -EINVAL;

	// A bad-page entry must name a slot of the map (which may be shorter than the header's
	// span), checked before the map is written.
	for (unsigned long i = 0; i < nr_badpages; i++) {
		u32 slot = get_u32(hdr + SWAP_HEADER_BADPAGES_OFFSET + 4 * i);
		if (slot == 0 || slot >= maxpages)
			return -EINVAL;
	}
	unsigned short *map = alloc_map(maxpages, arg);
	if (!map)
		return -ENOMEM;
	// Slot 0 holds the header. A repeated entry is counted once, so the good count can
	// neither be wrong nor wrap.
	map[0] = SWAP_MAP_BAD;
	unsigned long bad = 1;
	for (unsigned long i = 0; i < nr_badpages; i++) {
		u32 slot = get_u32(hdr + SWAP_HEADER_BADPAGES_OFFSET + 4 * i);
		if (map[slot] != SWAP_MAP_BAD) {
			map[slot] = SWAP_MAP_BAD;
			bad++;
		}
	}
	unsigned long good = maxpages - bad;
	if (!good) {
		printk(KERN_WARNING "Empty swap-file\n");
		return -EINVAL;
	}
	info->maxpages = maxpages;
	info->good_pages = good;
	info->last_page = last_page;
	info->nr_badpages = nr_badpages;
	return 0;
}

int walk_swap_file(const swap_file_blocks *blocks, unsigned long maxpages,
		   int (*add)(void *arg, unsigned long slot, unsigned long n, u64 block), void *add_arg,
		   unsigned long *slots, u64 *lowest, u64 *highest, int *nr_extents)
{
	unsigned blkbits = blocks->blkbits;
	if (blkbits > 12)
		return -EINVAL;
	unsigned per_page = 1U << (12 - blkbits);
	u64 probe = 0;
	unsigned long page_no = 0;
	u64 lo = ~0ULL, hi = 0;
	int extents = 0;

	while (probe + per_page <= blocks->file_blocks && page_no < maxpages) {
		u64 first = blocks->bmap(blocks->arg, probe);
		if (!first) {
			printk(KERN_ERR "swapon: swapfile has holes\n");
			return -EINVAL;
		}
		// Only pages whose blocks start on a page boundary and run on contiguously.
		bool usable = (first & (per_page - 1)) == 0;
		for (unsigned b = 1; usable && b < per_page; b++) {
			u64 blk = blocks->bmap(blocks->arg, probe + b);
			if (!blk) {
				printk(KERN_ERR "swapon: swapfile has holes\n");
				return -EINVAL;
			}
			usable = blk == first + b;
		}
		if (!usable) {
			probe++;
			continue;
		}
		u64 dev_page = first >> (12 - blkbits);
		if (page_no) {
			if (dev_page < lo)
				lo = dev_page;
			if (dev_page > hi)
				hi = dev_page;
		}
		int ret = add(add_arg, page_no, 1, dev_page);
		if (ret < 0)
			return ret;
		extents += ret;
		page_no++;
		probe += per_page;
	}
	*slots = page_no;
	*lowest = lo;
	*highest = hi;
	*nr_extents = extents;
	return 0;
}
}
