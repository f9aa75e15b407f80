// Reading and writing one page at its swap slot, and the swap token that shields the address
// space faulting hardest from reclaim for a while.
#include <quorv/bio.h>
#include <quorv/bitops.h>
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

swap_info_struct *swap_page_area(page *pg)
{
	return get_swap_info_struct(swp_type(swp_entry_t{pg->private_}));
}

// The first sector of the page's slot on its area's device.
sector_t swap_page_sector(page *pg)
{
	return (sector_t)map_swap_page(swap_page_area(pg), swp_offset(swp_entry_t{pg->private_})) *
	       (PAGE_SIZE >> 9);
}

// An I/O error names the page's own device and sector: by completion the block layer has
// moved the bio to the whole disk and past the sectors it finished.
void report_swap_error(bool write, page *pg)
{
	u32 dev = swap_page_area(pg)->bdev->bd_dev;
	unsigned long long sector = swap_page_sector(pg);
	if (write)
		printk(KERN_ALERT "Write-error on swap-device (%u:%u:%Lu)\n", MAJOR(dev), MINOR(dev), sector);
	else
		printk(KERN_ALERT "Read-error on swap-device (%u:%u:%Lu)\n", MAJOR(dev), MINOR(dev), sector);
}

bio *get_swap_bio(gfp_t gfp, page *pg, bio_end_io_t end_io)
{
	bio *b = bio_alloc(gfp, 1);
	if (!b)
		return nullptr;
	b->bi_sector = swap_page_sector(pg);
	b->bi_bdev = swap_page_area(pg)->bdev;
	b->bi_io_vec[0].bv_page = pg;
	b->bi_io_vec[0].bv_len = PAGE_SIZE;
	b->bi_io_vec[0].bv_offset = 0;
	b->bi_vcnt = 1;
	b->bi_idx = 0;
	b->bi_size = PAGE_SIZE;
	b->bi_end_io = end_io;
	return b;
}

void end_swap_bio_write(bio *b, int)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (!test_bit(BIO_STATE_UPTODATE, &b->bi_flags)) {
		// The page stays dirty so that it is written again, and is not rotated for
		// immediate reclaim.
		SetPageError(pg);
		set_page_dirty(pg);
		report_swap_error(true, pg);
		ClearPageReclaim(pg);
	}
	end_page_writeback(pg);
	bio_put(b);
}

void end_swap_bio_read(bio *b, int)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (test_bit(BIO_STATE_UPTODATE, &b->bi_flags)) {
		SetPageUptodate(pg);
	} else {
		SetPageError(pg);
		ClearPageUptodate(pg);
		report_swap_error(false, pg);
	}
	unlock_page(pg);
	bio_put(b);
}

DEFINE_SPINLOCK(swap_token_lock);
unsigned global_faults;

}  // namespace

extern "C" {

mm_struct *swap_token_mm;

int swap_writepage(page *pg, writeback_control *wbc)
{
	// Nobody needs the data any more: free the slot instead of writing it.
	if (try_to_free_swap(pg)) {
		unlock_page(pg);
		return 0;
	}
	bio *b = get_swap_bio(GFP_NOIO, pg, end_swap_bio_write);
	if (!b) {
		set_page_dirty(pg);
		unlock_page(pg);
		return -ENOMEM;
	}
	int rw = WRITE;
	if (wbc->sync_mode == WB_SYNC_ALL)
		rw |= (1 << BIO_RW_SYNCIO) | (1 << BIO_RW_UNPLUG);
	count_vm_event(PSWPOUT);
	test_set_page_writeback(pg);
	unlock_page(pg);
	submit_bio(rw, b);
	return 0;
}

int swap_readpage(page *pg)
{
	bio *b = get_swap_bio(GFP_KERNEL, pg, end_swap_bio_read);
	if (!b) {
		unlock_page(pg);
		return -ENOMEM;
	}
	count_vm_event(PSWPIN);
	submit_bio(READ, b);
	return 0;
}

void grab_swap_token(mm_struct *mm)
{
	global_faults++;
	unsigned current_interval = global_faults - mm->faultstamp;
	if (!spin_trylock(&swap_token_lock))
		return;
	if (!swap_token_mm) {
		mm->token_priority += 2;
		swap_token_mm = mm;
	} else if (mm == swap_token_mm) {
		mm->token_priority += 2;
	} else {
		// Faulting faster than before: it is thrashing harder.
		if (current_interval < mm->last_interval)
			mm->token_priority++;
		else if (mm->token_priority > 0)
			mm->token_priority--;
		if (mm->token_priority > swap_token_mm->token_priority) {
			mm->token_priority += 2;
			swap_token_mm = mm;
		}
	}
	mm->faultstamp = global_faults;
	mm->last_interval = current_interval;
	spin_unlock(&swap_token_lock);
}

void __put_swap_token(mm_struct *mm)
{
	spin_lock(&swap_token_lock);
	if (likely(mm == swap_token_mm))
		swap_token_mm = nullptr;
	spin_unlock(&swap_token_lock);
}
}
