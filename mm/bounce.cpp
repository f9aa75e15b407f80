// Bounce buffers: a bio that touches pages its device cannot reach (high memory above the
// queue's bounce limit, or anything above the ISA limit) is replaced by one whose unreachable
// pages are reachable copies, copied back or released when it completes.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/mempool.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>
#include <trace/block.h>

// The bounce tracepoint fired below.
DEFINE_TRACE(block_bio_bounce)

#include <asm/irqflags.h>

namespace {

constexpr int POOL_SIZE = 64;
constexpr int ISA_POOL_SIZE = 16;

mempool_t *page_pool;
mempool_t *isa_page_pool;

void *mempool_alloc_pages_isa(gfp_t gfp_mask, void *data) { return mempool_alloc_pages(gfp_mask | GFP_DMA, data); }

// Copies each substituted segment's data from the bounce page into the source page.
void copy_to_high_bio_irq(bio *to, bio *from)
{
	for (int i = 0; i < from->bi_vcnt; i++) {
		bio_vec *tovec = &to->bi_io_vec[i];
		bio_vec *fromvec = &from->bi_io_vec[i];
		if (tovec->bv_page == fromvec->bv_page)
			continue;
		unsigned long flags;
		local_irq_save(flags);
		char *vto = (char *)kmap_atomic(tovec->bv_page, KM_BOUNCE_READ);
		memcpy(vto + tovec->bv_offset, (char *)page_address(fromvec->bv_page) + tovec->bv_offset, tovec->bv_len);
		kunmap_atomic(vto, KM_BOUNCE_READ);
		local_irq_restore(flags);
	}
}

// Gives a bounce page back: to its pool, or to the allocator when no pool could be made.
void free_bounce_page(page *pg, mempool_t *pool)
{
	if (pool)
		mempool_free(pg, pool);
	else
		__free_pages(pg, 0);
}

void bounce_end_io(bio *b, mempool_t *pool, int err)
{
	bio *bio_orig = (bio *)b->bi_private;
	if (bio_flagged(b, BIO_STATE_UNSUPPORTED))
		set_bit(BIO_STATE_UNSUPPORTED, &bio_orig->bi_flags);
	for (int i = 0; i < b->bi_vcnt; i++) {
		bio_vec *bvec = &b->bi_io_vec[i];
		bio_vec *org_vec = bio_orig->bi_io_vec + i;
		if (bvec->bv_page == org_vec->bv_page)
			continue;
		dec_zone_page_state(bvec->bv_page, NR_BOUNCE);
		free_bounce_page(bvec->bv_page, pool);
	}
	bio_endio(bio_orig, err);
	bio_put(b);
}

void __bounce_end_io_read(bio *b, mempool_t *pool, int err)
{
	bio *bio_orig = (bio *)b->bi_private;
	if (test_bit(BIO_STATE_UPTODATE, &b->bi_flags))
		copy_to_high_bio_irq(bio_orig, b);
	bounce_end_io(b, pool, err);
}

void bounce_end_io_write(bio *b, int err) { bounce_end_io(b, page_pool, err); }
void bounce_end_io_write_isa(bio *b, int err) { bounce_end_io(b, isa_page_pool, err); }
void bounce_end_io_read(bio *b, int err) { __bounce_end_io_read(b, page_pool, err); }
void bounce_end_io_read_isa(bio *b, int err) { __bounce_end_io_read(b, isa_page_pool, err); }
void bounce_end_io_write_nopool(bio *b, int err) { bounce_end_io(b, nullptr, err); }
void bounce_end_io_read_nopool(bio *b, int err) { __bounce_end_io_read(b, nullptr, err); }

void __blk_queue_bounce(request_queue *q, bio **bio_orig, mempool_t *pool)
{
	bio *b = nullptr;
	const int rw = bio_data_dir(*bio_orig);
	for (int i = (*bio_orig)->bi_idx; i < (*bio_orig)->bi_vcnt; i++) {
		bio_vec *from = (*bio_orig)->bi_io_vec + i;
		if (page_to_pfn(from->bv_page) <= q->limits.bounce_pfn)
			continue;
		if (!b) {
			unsigned int cnt = (*bio_orig)->bi_vcnt;
			b = bio_alloc(GFP_NOIO, (int)cnt);
			memset(b->bi_io_vec, 0, cnt * sizeof(bio_vec));
		}
		bio_vec *to = b->bi_io_vec + i;
		// Without a pool the copy comes from the allocator, which waits for memory.
		to->bv_page = pool ? (page *)mempool_alloc(pool, q->bounce_gfp)
				   : alloc_page(q->bounce_gfp | GFP_NOFAIL);
		to->bv_len = from->bv_len;
		to->bv_offset = from->bv_offset;
		inc_zone_page_state(to->bv_page, NR_BOUNCE);
		if (rw == WRITE) {
			char *vto = (char *)page_address(to->bv_page) + to->bv_offset;
			char *vfrom = (char *)kmap(from->bv_page) + from->bv_offset;
			memcpy(vto, vfrom, to->bv_len);
			kunmap(from->bv_page);
		}
	}
	if (!b)
		return;
	trace_block_bio_bounce(q, *bio_orig);
	for (int i = 0; i < (*bio_orig)->bi_vcnt; i++) {
		if (b->bi_io_vec[i].bv_page)
			continue;
		b->bi_io_vec[i].bv_page = (*bio_orig)->bi_io_vec[i].bv_page;
		b->bi_io_vec[i].bv_len = (*bio_orig)->bi_io_vec[i].bv_len;
		b->bi_io_vec[i].bv_offset = (*bio_orig)->bi_io_vec[i].bv_offset;
	}
	b->bi_bdev = (*bio_orig)->bi_bdev;
	b->bi_flags |= (1UL << BIO_STATE_BOUNCED);
	b->bi_sector = (*bio_orig)->bi_sector;
	b->bi_rw = (*bio_orig)->bi_rw;
	b->bi_vcnt = (*bio_orig)->bi_vcnt;
	b->bi_idx = (*bio_orig)->bi_idx;
	b->bi_size = (*bio_orig)->bi_size;
	if (!pool) {
		b->bi_end_io = rw == WRITE ? bounce_end_io_write_nopool : bounce_end_io_read_nopool;
	} else if (pool == page_pool) {
		b->bi_end_io = rw == WRITE ? bounce_end_io_write : bounce_end_io_read;
	} else {
		b->bi_end_io = rw == WRITE ? bounce_end_io_write_isa : bounce_end_io_read_isa;
	}
	b->bi_private = *bio_orig;
	// The disk reads and writes tuples through the bio it is given: the copy carries the
	// source's payload (its vectors, not its buffer, which the source frees and verifies).
	if (bio_integrity(*bio_orig) && bio_integrity_clone(b, *bio_orig, GFP_NOIO, fs_bio_set) < 0)
		printk(KERN_ERR "bounce: integrity payload not carried\n");
	*bio_orig = b;
}

int __init init_emergency_pool(void)
{
	if (!totalhigh_pages)
		return 0;
	page_pool = mempool_create(POOL_SIZE, mempool_alloc_pages, mempool_free_pages, (void *)0);
	BUG_ON(!page_pool);
	printk("highmem bounce pool size: %d pages\n", POOL_SIZE);
	return 0;
}
device_initcall(init_emergency_pool);

}  // namespace

extern "C" {

int init_emergency_isa_pool(void)
{
	if (isa_page_pool)
		return 0;
	isa_page_pool = mempool_create(ISA_POOL_SIZE, mempool_alloc_pages_isa, mempool_free_pages, (void *)0);
	// A pool that could not be made is not bounced through: such bios take pages from the
	// allocator when they are bounced.
	if (!isa_page_pool)
		return -ENOMEM;
	printk("isa bounce pool size: %d pages\n", ISA_POOL_SIZE);
	return 0;
}

void blk_queue_bounce(request_queue *q, bio **bio_orig)
{
	if (!bio_has_data(*bio_orig))
		return;
	mempool_t *pool;
	if (!(q->bounce_gfp & GFP_DMA)) {
		if (q->limits.bounce_pfn >= blk_max_pfn)
			return;
		pool = page_pool;
	} else {
		// The queue may have asked before a pool could be made: ask again.
		if (!isa_page_pool)
			init_emergency_isa_pool();
		pool = isa_page_pool;
	}
	__blk_queue_bounce(q, bio_orig, pool);
}

}  // extern "C"
