// Pinning a reader's user pages so that a DMA channel can copy received data into them, and
// the copies into the pinned vector (by the CPU when there is no channel or nothing pinned).
#include <quorv/bug.h>
#include <quorv/dmaengine.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/socket_iovec.h>
#include <quorv/uaccess.h>
#include <quorv/writeback.h>

namespace {

int num_pages_spanned(const iovec *iov)
{
	unsigned long start = (unsigned long)iov->iov_base;
	unsigned long end = start + iov->iov_len;
	return (int)((PAGE_ALIGN(end) - (start & PAGE_MASK)) >> PAGE_SHIFT);
}

// Copies len bytes into the pinned pages through the channel, chunk by chunk; pg null copies
// from kdata, else from the page at offset.
dma_cookie_t copy_to_pinned(dma_chan *chan, iovec *iov, dma_pinned_list *pinned_list, page *pg,
			    unsigned int offset, unsigned char *kdata, size_t len)
{
	dma_cookie_t dma_cookie = 0;
	int iovec_idx = 0;
	while (iovec_idx < pinned_list->nr_iovecs) {
		// Running out of pinned entries would mean the caller pinned less than it copies.
		while (!iov[iovec_idx].iov_len) {
			if (++iovec_idx >= pinned_list->nr_iovecs)
				return -EFAULT;
		}
		dma_page_list *page_list = &pinned_list->page_list[iovec_idx];
		unsigned long base = (unsigned long)iov[iovec_idx].iov_base;
		int iov_byte_offset = (int)(base & ~PAGE_MASK);
		int page_idx = (int)(((base & PAGE_MASK) - ((unsigned long)page_list->base_address & PAGE_MASK)) >> PAGE_SHIFT);

		while (iov[iovec_idx].iov_len) {
			size_t copy = PAGE_SIZE - iov_byte_offset;
			if (copy > len)
				copy = len;
			if (copy > iov[iovec_idx].iov_len)
				copy = iov[iovec_idx].iov_len;
			if (page_idx >= page_list->nr_pages)
				return -EFAULT;
			for (;;) {
				dma_cookie = pg ? dma_async_memcpy_pg_to_pg(chan, page_list->pages[page_idx], iov_byte_offset,
									    pg, offset, copy)
						: dma_async_memcpy_buf_to_pg(chan, page_list->pages[page_idx],
									     iov_byte_offset, kdata, copy);
				if (dma_cookie >= 0)
					break;
				if (dma_cookie != -ENOMEM)
					return dma_cookie;
				// No descriptor free: let the device work, then try the same chunk again.
				chan->device->device_issue_pending(chan);
			}
			len -= copy;
			iov[iovec_idx].iov_len -= copy;
			iov[iovec_idx].iov_base = (char *)iov[iovec_idx].iov_base + copy;
			if (!len)
				return dma_cookie;
			if (pg)
				offset += copy;
			else
				kdata += copy;
			iov_byte_offset = 0;
			page_idx++;
		}
		iovec_idx++;
	}
	return -EFAULT;
}

}  // namespace

extern "C" {

dma_pinned_list *dma_pin_iovec_pages(iovec *iov, size_t len)
{
	// Kernel buffers need no pinning.
	if (current_thread_info()->addr_limit == KERNEL_ADDR_LIMIT)
		return nullptr;

	int nr_iovecs = 0, iovec_pages = 0;
	for (size_t covered = 0; nr_iovecs == 0 || covered < len; nr_iovecs++) {
		// The vector ends where the caller's length says; one past it is the caller's bug.
		iovec_pages += num_pages_spanned(&iov[nr_iovecs]);
		covered += iov[nr_iovecs].iov_len;
	}

	dma_pinned_list *local_list = (dma_pinned_list *)kmalloc(
		sizeof(*local_list) + nr_iovecs * sizeof(dma_page_list) + iovec_pages * sizeof(page *), GFP_KERNEL);
	if (!local_list)
		return nullptr;
	page **pages = (page **)&local_list->page_list[nr_iovecs];
	local_list->nr_iovecs = 0;

	for (int i = 0; i < nr_iovecs; i++) {
		dma_page_list *page_list = &local_list->page_list[i];
		if (!access_ok(VERIFY_WRITE, iov[i].iov_base, iov[i].iov_len))
			goto unpin;
		page_list->nr_pages = num_pages_spanned(&iov[i]);
		page_list->base_address = (char *)iov[i].iov_base;
		page_list->pages = pages;
		pages += page_list->nr_pages;

		down_read(&current->mm->mmap_sem);
		int ret = get_user_pages(current, current->mm, (unsigned long)iov[i].iov_base, page_list->nr_pages,
					 1, 0, page_list->pages, nullptr);
		up_read(&current->mm->mmap_sem);
		if (ret != page_list->nr_pages) {
			// What was pinned of this entry is released with the rest.
			page_list->nr_pages = ret > 0 ? ret : 0;
			local_list->nr_iovecs = i + 1;
			goto unpin;
		}
		local_list->nr_iovecs = i + 1;
	}
	return local_list;

unpin:
	dma_unpin_iovec_pages(local_list);
	return nullptr;
}

void dma_unpin_iovec_pages(dma_pinned_list *pinned_list)
{
	if (!pinned_list)
		return;
	for (int i = 0; i < pinned_list->nr_iovecs; i++) {
		dma_page_list *page_list = &pinned_list->page_list[i];
		for (int j = 0; j < page_list->nr_pages; j++) {
			set_page_dirty_lock(page_list->pages[j]);
			put_page(page_list->pages[j]);
		}
	}
	kfree(pinned_list);
}

dma_cookie_t dma_memcpy_to_iovec(dma_chan *chan, iovec *iov, dma_pinned_list *pinned_list,
				 unsigned char *kdata, size_t len)
{
	if (!chan)
		return memcpy_toiovec(iov, kdata, (int)len);
	if (!pinned_list)
		return memcpy_toiovec(iov, kdata, (int)len);
	return copy_to_pinned(chan, iov, pinned_list, nullptr, 0, kdata, len);
}

dma_cookie_t dma_memcpy_pg_to_iovec(dma_chan *chan, iovec *iov, dma_pinned_list *pinned_list, page *pg,
				    unsigned int offset, size_t len)
{
	if (!chan || !pinned_list) {
		unsigned char *vaddr = (unsigned char *)kmap(pg);
		int err = memcpy_toiovec(iov, vaddr + offset, (int)len);
		kunmap(pg);
		return err;
	}
	return copy_to_pinned(chan, iov, pinned_list, pg, offset, nullptr, len);
}

}  // extern "C"
