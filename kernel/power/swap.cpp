// The image kept in a swap area: its pages go to free swap pages listed in a chain of map
// pages (swap_map.cpp), and the area's header page carries a signature and the first map
// page's block while a complete, unread image is there. The page I/O on the resume device.
#include <quorv/bio.h>
#include <quorv/bitops.h>
#include <quorv/block_dev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/timekeeping.h>

#include "snapshot.h"
#include "swap_image.h"

extern "C" {

static swsusp_header *resume_header;
// The opened resume device, or null.
static block_device *resume_bdev;
static u16 root_swap;

static bool sig_is(const char *sig, const char *want) { return !memcmp(sig, want, SWAP_SIG_LEN); }

bool swsusp_is_swap_sig(const char *sig) { return sig_is(sig, "SWAP-SPACE") || sig_is(sig, "SWAPSPACE2"); }
bool swsusp_is_image_sig(const char *sig) { return sig_is(sig, HIBERNATE_SIG); }

// A page's I/O is over: up to date on success, error bit on failure.
static void end_image_io(bio *b, int)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (test_bit(BIO_STATE_UPTODATE, &b->bi_flags)) {
		SetPageUptodate(pg);
	} else {
		SetPageError(pg);
		ClearPageUptodate(pg);
	}
	unlock_page(pg);
}

static int page_io_result(page *pg) { return PageUptodate(pg) && !PageError(pg) ? 0 : -EIO; }

static int submit(int rw, u64 block, void *buf, bio **chain)
{
	bio *b = bio_alloc(GFP_NOIO | GFP_HIGH, 1);
	if (!b)
		return -ENOMEM;
	b->bi_sector = block * (PAGE_SIZE >> 9);
	b->bi_bdev = resume_bdev;
	b->bi_end_io = end_image_io;
	page *pg = virt_to_page(buf);
	if (bio_add_page(b, pg, PAGE_SIZE, 0) < (int)PAGE_SIZE) {
		printk(KERN_ERR "PM: Adding page to bio failed at %ld\n", (long)block);
		bio_put(b);
		return -EFAULT;
	}
	lock_page(pg);
	ClearPageError(pg);
	ClearPageUptodate(pg);
	if (chain) {
		if (rw == READ)
			get_page(pg);
		b->bi_private = *chain;
		*chain = b;
		submit_bio(rw | (1 << BIO_RW_SYNCIO) | (1 << BIO_RW_UNPLUG), b);
		return 0;
	}
	submit_bio(rw | (1 << BIO_RW_SYNCIO) | (1 << BIO_RW_UNPLUG), b);
	wait_on_page_locked(pg);
	int error = page_io_result(pg);
	bio_put(b);
	return error;
}

static int bio_read_page(u64 block, void *buf, bio **chain) { return submit(READ, block, buf, chain); }
static int bio_write_page(u64 block, void *buf, bio **chain) { return submit(WRITE, block, buf, chain); }

int swap_wait_chain(bio **chain)
{
	int error = 0;
	bio *b = *chain;
	while (b) {
		bio *next = static_cast<bio *>(b->bi_private);
		page *pg = b->bi_io_vec[0].bv_page;
		wait_on_page_locked(pg);
		if (page_io_result(pg))
			error = -EIO;
		if (bio_data_dir(b) == WRITE)
			free_page((unsigned long)page_address(pg));
		else
			put_page(pg);
		bio_put(b);
		b = next;
	}
	*chain = nullptr;
	return error;
}

int swap_read_block(u64 block, void *buf, bio **chain) { return bio_read_page(block, buf, chain); }

int swap_write_block(void *buf, u64 block, bio **chain)
{
	if (!block)
		return -ENOSPC;
	if (chain) {
		// The stream's page may be reused at once: a private copy goes out.
		void *copy = (void *)__get_free_page(GFP_NOIO | GFP_HIGH);
		if (copy) {
			memcpy(copy, buf, PAGE_SIZE);
			return bio_write_page(block, copy, chain);
		}
		WARN_ON_ONCE(1);
		int error = swap_wait_chain(chain);
		if (error)
			return error;
	}
	return bio_write_page(block, buf, nullptr);
}

u64 swap_alloc_block(void) { return alloc_swapdev_block(root_swap); }

// Waits for the pages in flight (an earlier error wins) and closes the progress line.
static int finish_transfer(int error, bio **chain, u64 start, unsigned int nr_pages, const char *msg)
{
	int err = swap_wait_chain(chain);
	u64 stop = (u64)ktime_get();
	if (!error)
		error = err;
	if (error)
		printk("\n");
	else
		printk("\b\b\b\bdone\n");
	swsusp_show_speed(start, stop, nr_pages, msg);
	return error;
}

static int save_image(swap_map_handle *handle, snapshot_handle *snapshot, unsigned int nr_to_write)
{
	printk(KERN_INFO "PM: Saving image data pages (%u pages) ...     ", nr_to_write);
	unsigned int nr_pages = 0;
	bio *chain = nullptr;
	u64 start = (u64)ktime_get();
	int ret;
	while ((ret = snapshot_read_next(snapshot, PAGE_SIZE)) > 0) {
		ret = swap_write_page(handle, (char *)snapshot->buffer + snapshot->buf_offset, &chain);
		if (ret)
			break;
		swsusp_show_progress(nr_pages++, nr_to_write);
	}
	return finish_transfer(ret, &chain, start, nr_to_write, "Wrote");
}

// Reads the header page; the area's own swap signature must be there before anything is
// written, or nothing could ever find the image.
static int check_swap_signature(void)
{
	int error = bio_read_page(swsusp_resume_block, resume_header, nullptr);
	if (error)
		return error;
	if (!swsusp_is_swap_sig(resume_header->sig)) {
		printk(KERN_ERR "PM: Swap header not found!\n");
		return -ENODEV;
	}
	return 0;
}

static int mark_swapfiles(u64 start, unsigned int flags)
{
	int error = bio_read_page(swsusp_resume_block, resume_header, nullptr);
	if (error)
		return error;
	if (!swsusp_is_swap_sig(resume_header->sig)) {
		printk(KERN_ERR "PM: Swap header not found!\n");
		return -ENODEV;
	}
	memcpy(resume_header->orig_sig, resume_header->sig, SWAP_SIG_LEN);
	memcpy(resume_header->sig, HIBERNATE_SIG, SWAP_SIG_LEN);
	resume_header->image = start;
	resume_header->flags = flags;
	return bio_write_page(swsusp_resume_block, resume_header, nullptr);
}

static int swsusp_swap_check(void)
{
	int res = swap_type_of(swsusp_resume_device, swsusp_resume_block, &resume_bdev);
	if (res < 0) {
		resume_bdev = nullptr;
		return res;
	}
	root_swap = (u16)res;
	res = blkdev_get(resume_bdev, BDEV_MODE_WRITE);
	if (res) {
		resume_bdev = nullptr;
		return res;
	}
	res = set_blocksize(resume_bdev, PAGE_SIZE);
	if (res < 0) {
		blkdev_put(resume_bdev);
		resume_bdev = nullptr;
		return res;
	}
	return 0;
}

static bool enough_swap(unsigned int nr_pages)
{
	unsigned int free_swap = count_swap_pages(root_swap, 1);
	printk(KERN_DEBUG "PM: Free swap pages: %u\n", free_swap);
	return free_swap > nr_pages + PAGES_FOR_SWAP_IO;
}

int swsusp_write(unsigned int flags)
{
	int error = swsusp_swap_check();
	if (error) {
		printk(KERN_ERR "PM: Cannot find swap device, try swapon -a.\n");
		return error;
	}
	swap_map_handle handle = {};
	snapshot_handle snapshot = {};
	error = snapshot_read_next(&snapshot, PAGE_SIZE);
	if (error < (int)PAGE_SIZE) {
		if (error >= 0)
			error = -EFAULT;
		goto out;
	}
	{
		swsusp_info *header = static_cast<swsusp_info *>(snapshot.buffer);
		if (!enough_swap(header->pages)) {
			printk(KERN_ERR "PM: Not enough free swap\n");
			error = -ENOSPC;
			goto out;
		}
		// Checked before a page goes out: without it every page would be written for nothing.
		error = check_swap_signature();
		if (error)
			goto out;
		error = get_swap_writer(&handle);
		if (error)
			goto out;
		u64 start = handle.cur_swap;
		error = swap_write_page(&handle, header, nullptr);
		if (!error)
			error = save_image(&handle, &snapshot, header->pages - 1);
		if (!error) {
			error = flush_swap_writer(&handle);
			printk(KERN_INFO "PM: S");
			if (!error)
				error = mark_swapfiles(start, flags);
			printk("|\n");
		}
	}
out:
	if (error)
		free_all_swap_pages(root_swap);
	release_swap_map(&handle);
	swsusp_close(BDEV_MODE_WRITE);
	return error;
}

static int load_image(swap_map_handle *handle, snapshot_handle *snapshot, unsigned int nr_to_read)
{
	printk(KERN_INFO "PM: Loading image data pages (%u pages) ...     ", nr_to_read);
	unsigned int nr_pages = 0;
	bio *chain = nullptr;
	u64 start = (u64)ktime_get();
	int error = 0;
	for (;;) {
		error = snapshot_write_next(snapshot, PAGE_SIZE);
		if (error <= 0)
			break;
		error = swap_read_page(handle, (char *)snapshot->buffer + snapshot->buf_offset, &chain);
		if (error)
			break;
		if (snapshot->sync_read)
			error = swap_wait_chain(&chain);
		if (error)
			break;
		swsusp_show_progress(nr_pages++, nr_to_read);
	}
	error = finish_transfer(error, &chain, start, nr_to_read, "Read");
	if (!error) {
		snapshot_write_finalize(snapshot);
		if (!snapshot_image_loaded(snapshot))
			error = -ENODATA;
	}
	return error;
}

int swsusp_read(unsigned int *flags_p)
{
	*flags_p = resume_header->flags;
	if (!resume_bdev) {
		printk(KERN_DEBUG "PM: Image device not initialised\n");
		return -ENODEV;
	}
	snapshot_handle snapshot = {};
	swap_map_handle handle = {};
	int error = snapshot_write_next(&snapshot, PAGE_SIZE);
	if (error < (int)PAGE_SIZE) {
		error = error < 0 ? error : -EFAULT;
		goto end;
	}
	error = get_swap_reader(&handle, resume_header->image);
	if (!error)
		error = swap_read_page(&handle, snapshot.buffer, nullptr);
	if (!error) {
		const swsusp_info *header = static_cast<const swsusp_info *>(snapshot.buffer);
		error = load_image(&handle, &snapshot, header->pages - 1);
	}
	release_swap_map(&handle);
end:
	if (!error)
		printk(KERN_DEBUG "PM: Image successfully loaded\n");
	else
		printk(KERN_DEBUG "PM: Error %d resuming\n", error);
	return error;
}

int swsusp_check(void)
{
	block_device *bdev = open_by_devnum(swsusp_resume_device, BDEV_MODE_READ);
	if (IS_ERR(bdev)) {
		printk(KERN_DEBUG "PM: Error %d checking image file\n", (int)PTR_ERR(bdev));
		return (int)PTR_ERR(bdev);
	}
	resume_bdev = bdev;
	int error = set_blocksize(resume_bdev, PAGE_SIZE);
	if (!error) {
		memset(resume_header, 0, PAGE_SIZE);
		error = bio_read_page(swsusp_resume_block, resume_header, nullptr);
	}
	if (!error) {
		if (swsusp_is_image_sig(resume_header->sig)) {
			// Reset at once, so that a resume that fails does not find the same image again.
			memcpy(resume_header->sig, resume_header->orig_sig, SWAP_SIG_LEN);
			error = bio_write_page(swsusp_resume_block, resume_header, nullptr);
		} else {
			error = -EINVAL;
		}
	}
	if (error) {
		blkdev_put(resume_bdev);
		resume_bdev = nullptr;
		printk(KERN_DEBUG "PM: Error %d checking image file\n", error);
	} else {
		printk(KERN_DEBUG "PM: Signature found, resuming\n");
	}
	return error;
}

void swsusp_close(unsigned int)
{
	if (!resume_bdev) {
		printk(KERN_DEBUG "PM: Image device not initialised\n");
		return;
	}
	blkdev_put(resume_bdev);
	resume_bdev = nullptr;
}

static int __init swsusp_header_init(void)
{
	resume_header = static_cast<swsusp_header *>((void *)__get_free_page(GFP_KERNEL));
	if (!resume_header)
		panic("Could not allocate memory for swsusp_header\n");
	return 0;
}

}  // extern "C"

core_initcall(swsusp_header_init);
