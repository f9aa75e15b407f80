// The chain of map pages that lists where an image's pages lie in the swap area: the writer
// fills a map page with the blocks it writes and links it to the next, the reader follows
// the chain in the same order.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/string.h>

#include "swap_image.h"

extern "C" {

void release_swap_map(swap_map_handle *handle)
{
	if (handle->cur)
		free_page((unsigned long)handle->cur);
	handle->cur = nullptr;
}

int get_swap_writer(swap_map_handle *handle)
{
	handle->cur = static_cast<swap_map_page *>((void *)get_zeroed_page(GFP_KERNEL));
	if (!handle->cur)
		return -ENOMEM;
	handle->cur_swap = swap_alloc_block();
	if (!handle->cur_swap) {
		release_swap_map(handle);
		return -ENOSPC;
	}
	handle->k = 0;
	return 0;
}

int swap_write_page(swap_map_handle *handle, void *buf, bio **chain)
{
	if (!handle->cur)
		return -EINVAL;
	u64 offset = swap_alloc_block();
	int error = swap_write_block(buf, offset, chain);
	if (error)
		return error;
	handle->cur->entries[handle->k++] = offset;
	if (handle->k >= MAP_PAGE_ENTRIES) {
		error = swap_wait_chain(chain);
		if (error)
			return error;
		offset = swap_alloc_block();
		if (!offset)
			return -ENOSPC;
		handle->cur->next_swap = offset;
		error = swap_write_block(handle->cur, handle->cur_swap, nullptr);
		if (error)
			return error;
		memset(handle->cur, 0, PAGE_SIZE);
		handle->cur_swap = offset;
		handle->k = 0;
	}
	return 0;
}

int flush_swap_writer(swap_map_handle *handle)
{
	if (handle->cur && handle->cur_swap)
		return swap_write_block(handle->cur, handle->cur_swap, nullptr);
	return -EINVAL;
}

// A block number read from the disk: one whose sector number would not fit names no block.
static bool block_fits(u64 block) { return block <= SWAP_BLOCK_MAX; }

int get_swap_reader(swap_map_handle *handle, u64 start)
{
	if (!start)
		return -EINVAL;
	if (!block_fits(start))
		return -EFAULT;
	handle->cur = static_cast<swap_map_page *>((void *)get_zeroed_page(GFP_NOIO | GFP_HIGH));
	if (!handle->cur)
		return -ENOMEM;
	int error = swap_read_block(start, handle->cur, nullptr);
	if (error) {
		release_swap_map(handle);
		return error;
	}
	handle->k = 0;
	return 0;
}

int swap_read_page(swap_map_handle *handle, void *buf, bio **chain)
{
	if (!handle->cur)
		return -EINVAL;
	u64 offset = handle->cur->entries[handle->k];
	if (!offset || !block_fits(offset))
		return -EFAULT;
	int error = swap_read_block(offset, buf, chain);
	if (error)
		return error;
	if (++handle->k >= MAP_PAGE_ENTRIES) {
		error = swap_wait_chain(chain);
		handle->k = 0;
		offset = handle->cur->next_swap;
		if (!offset)
			release_swap_map(handle);
		else if (!error)
			error = block_fits(offset) ? swap_read_block(offset, handle->cur, nullptr) : -EFAULT;
	}
	return error;
}

}  // extern "C"
