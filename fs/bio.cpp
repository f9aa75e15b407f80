// Bios: allocation from bio sets with their vector slabs and pools, adding pages under the
// queue's limits, cloning, splitting, mapping user and kernel buffers, completion, and the
// dirtying of pages read by direct I/O.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/mempool.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sprintf.h>
#include <quorv/pagemap.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/writeback.h>
#include <trace/block.h>
#include <asm/irqflags.h>

// The bio tracepoints: the split fires below, the completion is for drivers that report it.
DEFINE_TRACE(block_split)
DEFINE_TRACE(block_bio_complete)

extern "C" {
bio_set *fs_bio_set;
}
EXPORT_SYMBOL(__tracepoint_block_bio_complete);

namespace {

// Ordered by size, because bvec_idx_for returns positions in this table and a bio stores that
// position in its flags. Changing the entries means changing both together. The slab pointers stay
// null until init_bio fills them.
biovec_slab bvec_slabs[BIOVEC_NR_POOLS] = {
	{1, "biovec-1", nullptr},     {4, "biovec-4", nullptr},     {16, "biovec-16", nullptr},
	{64, "biovec-64", nullptr},   {128, "biovec-128", nullptr}, {BIO_MAX_PAGES, "biovec-256", nullptr},
};

// One slab cache shared by the bio sets whose objects have the same size. slab_ref counts those
// sets, and a null slab marks a slot that can be reused.
struct bio_slab {
	kmem_cache *slab;
	unsigned int slab_ref;
	unsigned int slab_size;
	char name[8];
};

// Guards bio_slabs, its two counters and the reference counts. It is a mutex because the lookup
// may allocate and create a cache while holding it.
DEFINE_MUTEX(bio_slab_lock);
bio_slab *bio_slabs;
unsigned int bio_slab_nr, bio_slab_max;
mempool_t *bio_split_pool;

// Returns a cache for a bio plus extra_size bytes, taking a reference on a match. Otherwise it
// creates one in the first empty slot, or in a new slot at the end. Null means out of memory, and
// the caller then holds no reference.
kmem_cache *bio_find_or_create_slab(unsigned int extra_size)
{
	unsigned int sz = sizeof(bio) + extra_size;
	kmem_cache *slab = nullptr;
	bio_slab *bslab;
	unsigned int i, entry = (unsigned int)-1;
	mutex_lock(&bio_slab_lock);
	for (i = 0; i < bio_slab_nr; i++) {
		bslab = &bio_slabs[i];
		// Remembers only the first hole and keeps scanning, since a cache of the right size may
		// still sit further along.
		if (!bslab->slab && entry == (unsigned int)-1)
			entry = i;
		else if (bslab->slab && bslab->slab_size == sz) {
			slab = bslab->slab;
			bslab->slab_ref++;
			goto out;
		}
	}
	// The table grows only when it has no hole and no spare slot. It doubles, so 2 slots become 4.
	// If the allocation fails, the old table is untouched.
	if (entry == (unsigned int)-1 && bio_slab_nr == bio_slab_max) {
		unsigned int new_max = bio_slab_max << 1;
		bio_slab *n = (bio_slab *)kzalloc(new_max * sizeof(bio_slab), GFP_KERNEL);
		if (!n)
			goto out;
		memcpy(n, bio_slabs, bio_slab_max * sizeof(bio_slab));
		kfree(bio_slabs);
		bio_slabs = n;
		bio_slab_max = new_max;
	}
	if (entry == (unsigned int)-1)
		entry = bio_slab_nr++;
	bslab = &bio_slabs[entry];
	snprintf(bslab->name, sizeof(bslab->name), "bio-%d", entry);
	slab = kmem_cache_create(bslab->name, sz, 0, SLAB_HWCACHE_ALIGN, nullptr);
	// The slot keeps its null slab, so a later call finds it as a hole and tries again.
	if (!slab)
		goto out;
	printk("bio: create slab <%s> at %d\n", bslab->name, entry);
	bslab->slab = slab;
	bslab->slab_ref = 1;
	bslab->slab_size = sz;
out:
	mutex_unlock(&bio_slab_lock);
	return slab;
}

// Drops the set's reference and destroys the cache with the last one. The set's bio pool must be
// gone by then, since its elements come from this cache; bioset_free keeps that order.
void bio_put_slab(bio_set *bs)
{
	mutex_lock(&bio_slab_lock);
	bio_slab *bslab = nullptr;
	for (unsigned int i = 0; i < bio_slab_nr; i++) {
		if (bs->bio_slab == bio_slabs[i].slab) {
			bslab = &bio_slabs[i];
			break;
		}
	}
	if (WARN(!bslab, KERN_ERR "bio: unable to find slab!\n"))
		goto out;
	WARN_ON(!bslab->slab_ref);
	if (--bslab->slab_ref)
		goto out;
	kmem_cache_destroy(bslab->slab);
	bslab->slab = nullptr;
out:
	mutex_unlock(&bio_slab_lock);
}

void bio_fs_destructor(bio *b) { bio_free(b, fs_bio_set); }

// These bios come straight from kmalloc with their vectors behind them, so one kfree releases
// both. Only integrity data goes back through fs_bio_set.
void bio_kmalloc_destructor(bio *b)
{
	if (bio_integrity(b))
		bio_integrity_free(b, fs_bio_set);
	kfree(b);
}

// Picks the smallest slab that holds nr vectors: 5 gives index 2, the slab of 16. Above
// BIO_MAX_PAGES it returns -1, which bvec_alloc_bs turns into a null result.
int bvec_idx_for(int nr)
{
	if (nr <= 1)
		return 0;
	if (nr <= 4)
		return 1;
	if (nr <= 16)
		return 2;
	if (nr <= 64)
		return 3;
	if (nr <= 128)
		return 4;
	if (nr <= BIO_MAX_PAGES)
		return 5;
	return -1;
}

// The pool index shares bi_flags with the state bits, so the state is kept while the index is
// replaced. bio_free reads it back to learn where the vectors came from.
void bio_set_pool_idx(bio *b, unsigned long idx)
{
	b->bi_flags &= (BIO_POOL_MASK - 1);
	b->bi_flags |= idx << BIO_POOL_OFFSET;
}

// Completion of the first half. The error is stored only when nonzero, so a half that succeeds
// later can't erase the failure of the other one.
void bio_pair_end_1(bio *bi, int err)
{
	bio_pair *bp = container_of(bi, bio_pair, bio1);
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

void bio_pair_end_2(bio *bi, int err)
{
	bio_pair *bp = container_of(bi, bio_pair, bio2);
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

void bio_map_kern_endio(bio *b, int) { bio_put(b); }

}  // namespace

extern "C" {

// Kernel address of the current vector's data, or null for a missing bio or one without vectors.
// It relies on page_address, so the page needs a kernel mapping.
char *bio_data(bio *b)
{
	if (!b || !b->bi_vcnt)
		return nullptr;
	return (char *)page_address(bio_iovec(b)->bv_page) + bio_iovec(b)->bv_offset;
}

unsigned int bvec_nr_vecs(unsigned short idx) { return (unsigned int)bvec_slabs[idx].nr_vecs; }

// The largest size belongs to the set's mempool and the others to the shared slabs, so idx must be
// the value bvec_alloc_bs stored. A wrong one returns memory to the wrong allocator.
void bvec_free_bs(bio_set *bs, bio_vec *bv, unsigned int idx)
{
	BUG_ON(idx >= BIOVEC_NR_POOLS);
	if (idx == BIOVEC_NR_POOLS - 1)
		mempool_free(bv, bs->bvec_pool);
	else
		kmem_cache_free(bvec_slabs[idx].slab, bv);
}

// Stores in idx the pool really used, which can be larger than the one asked for. Callers must
// take the capacity from idx through bvec_nr_vecs and hand the same idx back when freeing.
bio_vec *bvec_alloc_bs(gfp_t gfp_mask, int nr, unsigned long *idx, bio_set *bs)
{
	int i = bvec_idx_for(nr);
	if (i < 0)
		return nullptr;
	*idx = (unsigned long)i;
	bio_vec *bvl = nullptr;
	if (i == BIOVEC_NR_POOLS - 1) {
	fallback:
		bvl = (bio_vec *)mempool_alloc(bs->bvec_pool, gfp_mask);
	} else {
		// The slab attempt must fail fast and quietly: no waiting, no I/O, no emergency reserves,
		// no warning. The mempool stands behind it as the fallback.
		gfp_t gfp = (gfp_mask & ~(GFP_WAIT | GFP_IO)) | GFP_NOMEMALLOC | GFP_NORETRY | GFP_NOWARN;
		bvl = (bio_vec *)kmem_cache_alloc(bvec_slabs[i].slab, gfp);
		// Only callers that may sleep fall back to the mempool. A request for 5 vectors then gets
		// the largest size, and idx must say so, or bvec_free_bs would give the memory to the
		// 16-vector slab.
		if (!bvl && (gfp_mask & GFP_WAIT)) {
			*idx = BIOVEC_NR_POOLS - 1;
			goto fallback;
		}
	}
	return bvl;
}

// Inline vectors carry BIO_POOL_NONE and go away with the bio itself. The vectors and integrity
// data are released first because both are reached through the bio, and the mempool wants the
// pointer from before the front pad.
void bio_free(bio *b, bio_set *bs)
{
	if (bio_has_data(b) && BIO_POOL_IDX(b) != BIO_POOL_NONE)
		bvec_free_bs(bs, b->bi_io_vec, (unsigned int)BIO_POOL_IDX(b));
	if (bio_integrity(b))
		bio_integrity_free(b, bs);
	mempool_free((char *)b - bs->front_pad, bs->bio_pool);
}

// Starts the bio up to date with one reference. Only the structure is cleared, so inline vectors
// behind it keep their old contents.
void bio_init(bio *b)
{
	memset(b, 0, sizeof(*b));
	b->bi_flags = 1UL << BIO_STATE_UPTODATE;
	b->bi_comp_cpu = (unsigned int)-1;
	b->bi_cnt.counter = 1;
}

// The bio sits front_pad bytes into the pool element. No destructor is set here, and bio_put calls
// it without a check, so each caller must set bi_destructor before dropping the last reference.
bio *bio_alloc_bioset(gfp_t gfp_mask, int nr_iovecs, bio_set *bs)
{
	unsigned long idx = BIO_POOL_NONE;
	bio_vec *bvl = nullptr;
	void *p = mempool_alloc(bs->bio_pool, gfp_mask);
	if (!p)
		return nullptr;
	bio *b = (bio *)((char *)p + bs->front_pad);
	bio_init(b);
	if (nr_iovecs > 0) {
		// Small requests use the vectors at the tail of the element, for which bioset_create
		// reserved room, and save a second allocation. idx stays BIO_POOL_NONE so that bio_free
		// leaves them alone.
		if (nr_iovecs <= BIO_INLINE_VECS) {
			bvl = b->bi_inline_vecs;
			nr_iovecs = BIO_INLINE_VECS;
		} else {
			bvl = bvec_alloc_bs(gfp_mask, nr_iovecs, &idx, bs);
			if (!bvl) {
				mempool_free(p, bs->bio_pool);
				return nullptr;
			}
			// The capacity is rounded up to what the slab really holds: a request for 20 vectors
			// yields 64.
			nr_iovecs = (int)bvec_nr_vecs((unsigned short)idx);
		}
		b->bi_max_vecs = (unsigned int)nr_iovecs;
		b->bi_io_vec = bvl;
	}
	bio_set_pool_idx(b, idx);
	return b;
}

bio *bio_alloc(gfp_t gfp_mask, int nr_iovecs)
{
	bio *b = bio_alloc_bioset(gfp_mask, nr_iovecs, fs_bio_set);
	if (b)
		b->bi_destructor = bio_fs_destructor;
	return b;
}
EXPORT_SYMBOL(bio_alloc);

// Allocates without a mempool, so it can fail even when the caller may sleep. In return it takes
// up to 1024 vectors, placed directly behind the bio.
bio *bio_kmalloc(gfp_t gfp_mask, int nr_iovecs)
{
	if (nr_iovecs > 1024 || nr_iovecs < 0)
		return nullptr;
	bio *b = (bio *)kmalloc(sizeof(bio) + (size_t)nr_iovecs * sizeof(bio_vec), gfp_mask);
	if (!b)
		return nullptr;
	bio_init(b);
	b->bi_flags |= BIO_POOL_NONE << BIO_POOL_OFFSET;
	b->bi_max_vecs = (unsigned int)nr_iovecs;
	b->bi_io_vec = b->bi_inline_vecs;
	b->bi_destructor = bio_kmalloc_destructor;
	return b;
}

// The count must not already be zero on entry. The caller that brings it to zero runs the
// destructor, so the bio must not be touched after this call unless another reference is held.
void bio_put(bio *b)
{
	BUG_ON(!__atomic_load_n(&b->bi_cnt.counter, __ATOMIC_SEQ_CST));
	if (__atomic_sub_fetch(&b->bi_cnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		b->bi_next = nullptr;
		b->bi_destructor(b);
	}
}
EXPORT_SYMBOL(bio_put);

bio_set *bioset_create(unsigned int pool_size, unsigned int front_pad)
{
	// Room for the inline vectors behind each bio. Together with front_pad it decides the slab
	// size, so sets with the same front_pad share a cache.
	unsigned int back_pad = sizeof(bio_vec) * BIO_INLINE_VECS;
	bio_set *bs = (bio_set *)kzalloc(sizeof(*bs), GFP_KERNEL);
	if (!bs)
		return nullptr;
	bs->front_pad = front_pad;
	bs->bio_slab = bio_find_or_create_slab(front_pad + back_pad);
	if (!bs->bio_slab) {
		kfree(bs);
		return nullptr;
	}
	bs->bio_pool = mempool_create((int)pool_size, mempool_alloc_slab, mempool_free_slab, bs->bio_slab);
	if (!bs->bio_pool)
		goto bad;
	if (bioset_integrity_create(bs, (int)pool_size))
		goto bad;
	bs->bvec_pool = mempool_create((int)pool_size, mempool_alloc_slab, mempool_free_slab,
				       bvec_slabs[BIOVEC_NR_POOLS - 1].slab);
	if (!bs->bvec_pool)
		goto bad;
	return bs;
bad:
	// bioset_free copes with pools that were not created yet, because bs was zeroed. It also drops
	// the slab reference, which is why the earlier failure, without a slab, frees bs directly.
	bioset_free(bs);
	return nullptr;
}

void bioset_free(bio_set *bs)
{
	if (bs->bio_pool)
		mempool_destroy(bs->bio_pool);
	if (bs->bvec_pool)
		mempool_destroy(bs->bvec_pool);
	bioset_integrity_free(bs);
	bio_put_slab(bs);
	kfree(bs);
}

}  // extern "C"

namespace {

request_queue *bdev_get_queue(block_device *bdev)
{
	return bdev && bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
}

// Adds one piece of a page and returns len, or 0 when it doesn't fit. It is all or nothing: on
// refusal the vectors and sizes are as before, so the caller can submit the bio and start another.
int __bio_add_page(request_queue *q, bio *b, page *pg, unsigned int len, unsigned int offset,
		   unsigned short max_sectors)
{
	bool retried_segments = false;
	// A clone's vectors are a copy that describes the source's data, so nothing may be added to
	// it.
	if (bio_flagged(b, BIO_STATE_CLONED))
		return 0;
	// With max_sectors of 8 and 4096 bytes already in the bio, another 512 bytes would make 9
	// sectors and is refused.
	if (((b->bi_size + len) >> 9) > max_sectors)
		return 0;
	if (b->bi_vcnt > 0) {
		bio_vec *prev = &b->bi_io_vec[b->bi_vcnt - 1];
		// A piece that continues the last one on the same page only lengthens that vector. This
		// uses no new slot or segment, so it works even when the vector table is full.
		if (pg == prev->bv_page && offset == prev->bv_offset + prev->bv_len) {
			unsigned int prev_bv_len = prev->bv_len;
			prev->bv_len += len;
			if (q->merge_bvec_fn) {
				// The driver is asked about the whole enlarged vector, so the size passed leaves
				// out the part that vector had already added. Otherwise those bytes would count
				// twice.
				bvec_merge_data bvm = {b->bi_bdev, b->bi_sector, b->bi_size - prev_bv_len, b->bi_rw};
				if ((unsigned int)q->merge_bvec_fn(q, &bvm, prev) < prev->bv_len) {
					prev->bv_len -= len;
					return 0;
				}
			}
			b->bi_size += len;
			return (int)len;
		}
	}
	if (b->bi_vcnt >= b->bi_max_vecs)
		return 0;
	// bi_phys_segments goes up by one per vector and may exceed the merged count. Before refusing,
	// the segments are recounted once; the flag keeps a bio that is truly full from looping.
	while (b->bi_phys_segments >= q->limits.max_phys_segments ||
	       b->bi_phys_segments >= q->limits.max_hw_segments) {
		if (retried_segments)
			return 0;
		retried_segments = true;
		blk_recount_segments(q, b);
	}
	bio_vec *bvec = &b->bi_io_vec[b->bi_vcnt];
	bvec->bv_page = pg;
	bvec->bv_len = len;
	bvec->bv_offset = offset;
	// The slot is filled before bi_vcnt counts it, so the driver can judge the vector in place. On
	// refusal it is emptied again and the bio never included it.
	if (q->merge_bvec_fn) {
		bvec_merge_data bvm = {b->bi_bdev, b->bi_sector, b->bi_size, b->bi_rw};
		if ((unsigned int)q->merge_bvec_fn(q, &bvm, bvec) < bvec->bv_len) {
			bvec->bv_page = nullptr;
			bvec->bv_len = 0;
			bvec->bv_offset = 0;
			return 0;
		}
	}
	if (b->bi_vcnt) {
		bio_vec *prev = bvec - 1;
		// When the new piece follows the previous one in physical memory, the two may merge, so
		// the running count is no longer exact. Clearing the flag makes bio_phys_segments recount.
		if (((u64)page_to_pfn(prev->bv_page) << 12) + prev->bv_offset + prev->bv_len ==
		    ((u64)page_to_pfn(pg) << 12) + offset)
			b->bi_flags &= ~(1UL << BIO_STATE_SEGS_COUNTED);
	}
	b->bi_vcnt++;
	b->bi_phys_segments++;
	b->bi_size += len;
	return (int)len;
}

}  // namespace

extern "C" {

// For requests passed straight to the device: the hardware limit applies here, where bio_add_page
// uses the queue's max_sectors.
int bio_add_pc_page(request_queue *q, bio *b, page *pg, unsigned int len, unsigned int offset)
{
	return __bio_add_page(q, b, pg, len, offset, (unsigned short)q->limits.max_hw_sectors);
}

int bio_add_page(bio *b, page *pg, unsigned int len, unsigned int offset)
{
	request_queue *q = bdev_get_queue(b->bi_bdev);
	if (!q)
		return 0;
	return __bio_add_page(q, b, pg, len, offset, (unsigned short)q->limits.max_sectors);
}
EXPORT_SYMBOL(bio_add_page);

int bio_get_nr_vecs(block_device *bdev)
{
	request_queue *q = bdev_get_queue(bdev);
	if (!q)
		return 0;
	// Rounds the sector limit up to whole 4096-byte pages: 255 sectors are 130560 bytes, which
	// gives 32. The segment limits may lower this. It is an estimate, and bio_add_page can still
	// refuse earlier.
	int nr_pages = (int)((q->limits.max_sectors << 9) + 4095) >> 12;
	if (nr_pages > q->limits.max_phys_segments)
		nr_pages = q->limits.max_phys_segments;
	if (nr_pages > q->limits.max_hw_segments)
		nr_pages = q->limits.max_hw_segments;
	return nr_pages;
}

int bio_phys_segments(request_queue *q, bio *b)
{
	if (!bio_flagged(b, BIO_STATE_SEGS_COUNTED))
		blk_recount_segments(q, b);
	return (int)b->bi_phys_segments;
}

sector_t bio_sector_offset(bio *b, unsigned short index, unsigned int offset)
{
	request_queue *q = bdev_get_queue(b->bi_bdev);
	unsigned int sector_sz = queue_logical_block_size(q);
	sector_t sectors = 0;
	if (index >= b->bi_idx)
		index = (unsigned short)(b->bi_vcnt - 1);
	for (int i = 0; i <= index; i++) {
		bio_vec *bv = bio_iovec_idx(b, i);
		if (i < index) {
			sectors += bv->bv_len / sector_sz;
			continue;
		}
		if (offset > bv->bv_offset)
			sectors += (offset - bv->bv_offset) / sector_sz;
	}
	return sectors;
}
EXPORT_SYMBOL(bio_sector_offset);

// Copies the vector table but not the pages, which remain the source's. The target needs room for
// bi_max_vecs of the source, not just the vectors in use, because the whole table is copied.
void __bio_clone(bio *b, bio *bio_src)
{
	memcpy(b->bi_io_vec, bio_src->bi_io_vec, bio_src->bi_max_vecs * sizeof(bio_vec));
	b->bi_sector = bio_src->bi_sector;
	b->bi_bdev = bio_src->bi_bdev;
	b->bi_flags |= 1UL << BIO_STATE_CLONED;
	b->bi_rw = bio_src->bi_rw;
	b->bi_vcnt = bio_src->bi_vcnt;
	b->bi_size = bio_src->bi_size;
	b->bi_idx = bio_src->bi_idx;
}

bio *bio_clone(bio *b, gfp_t gfp_mask)
{
	bio *nb = bio_alloc_bioset(gfp_mask, (int)b->bi_max_vecs, fs_bio_set);
	if (!nb)
		return nullptr;
	nb->bi_destructor = bio_fs_destructor;
	__bio_clone(nb, b);
	if (bio_integrity(b) && bio_integrity_clone(nb, b, gfp_mask, fs_bio_set) < 0) {
		bio_put(nb);
		return nullptr;
	}
	return nb;
}
EXPORT_SYMBOL(bio_clone);

// Cuts a bio with a single vector in two at first_sectors, which must lie inside it. The halves
// live in one bio_pair, and the original completes only after both have finished and the caller
// has called bio_pair_release.
bio_pair *bio_split(bio *bi, int first_sectors)
{
	BUG_ON(bi->bi_vcnt != 1 || bi->bi_idx != 0);
	bio_pair *bp = (bio_pair *)mempool_alloc(bio_split_pool, GFP_NOIO);
	if (!bp)
		return bp;
	trace_block_split(bi->bi_bdev && bi->bi_bdev->bd_disk ? bi->bi_bdev->bd_disk->queue : nullptr,
			  bi, (unsigned int)(bi->bi_sector + (sector_t)first_sectors));
	bp->bio1 = *bi;
	bp->bio2 = *bi;
	// One reference for each half and one for the caller. The caller's keeps the pair alive if
	// both halves complete while it is still submitting them.
	bp->cnt.counter = 3;
	bp->error = 0;
	// Splitting 4096 bytes at 3 sectors gives a first half of 1536 bytes and a second of 2560
	// bytes that starts 3 sectors later, with the same shift in its page offset.
	unsigned int n = (unsigned int)first_sectors << 9;
	bp->bio2.bi_sector += (sector_t)first_sectors;
	bp->bio2.bi_size -= n;
	bp->bio1.bi_size = n;
	bp->bv1 = bi->bi_io_vec[0];
	bp->bv2 = bi->bi_io_vec[0];
	bp->bv1.bv_len = n;
	bp->bv2.bv_offset += n;
	bp->bv2.bv_len -= n;
	// The struct copies still point at the original's vector, so each half gets its own. Without
	// this, a driver advancing one half would change the other.
	bp->bio1.bi_io_vec = &bp->bv1;
	bp->bio2.bi_io_vec = &bp->bv2;
	bp->bio1.bi_max_vecs = 1;
	bp->bio2.bi_max_vecs = 1;
	bp->bio1.bi_end_io = bio_pair_end_1;
	bp->bio2.bi_end_io = bio_pair_end_2;
	// The halves' private fields carry what bio_pair_release needs: the original bio to complete,
	// and the pool that takes the pair back.
	bp->bio1.bi_private = bi;
	bp->bio2.bi_private = bio_split_pool;
	if (bio_integrity(bi))
		bio_integrity_split(bi, bp, first_sectors);
	return bp;
}
EXPORT_SYMBOL(bio_split);

void bio_pair_release(bio_pair *bp)
{
	if (__atomic_sub_fetch(&bp->cnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		bio *master = (bio *)bp->bio1.bi_private;
		bio_endio(master, bp->error);
		mempool_free(bp, (mempool_t *)bp->bio2.bi_private);
	}
}

// Keeps the flag and the error in agreement: an error clears the up-to-date bit, and a zero error
// on a bio whose bit is already clear is reported as -EIO. The handler may drop the last
// reference, so b isn't used afterwards.
void bio_endio(bio *b, int error)
{
	if (error)
		__atomic_and_fetch(&b->bi_flags, ~(1UL << BIO_STATE_UPTODATE), __ATOMIC_SEQ_CST);
	else if (!bio_flagged(b, BIO_STATE_UPTODATE))
		error = -EIO;
	if (b->bi_end_io)
		b->bi_end_io(b, error);
}

void zero_fill_bio(bio *b)
{
	for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		unsigned long flags;
		// The atomic mapping slot belongs to the CPU and is also meant for interrupt use. An
		// interrupt that took the same slot midway would replace this mapping, so interrupts stay
		// off until it is released.
		local_irq_save(flags);
		char *data = (char *)kmap_atomic(bv->bv_page, KM_BIO_SRC_IRQ);
		memset(data + bv->bv_offset, 0, bv->bv_len);
		kunmap_atomic(data, KM_BIO_SRC_IRQ);
		local_irq_restore(flags);
	}
}
EXPORT_SYMBOL(zero_fill_bio);

// Maps a kernel buffer without copying, so the buffer must outlive the I/O. A start 4000 bytes
// into a page with a length of 5000 spans 3 pages, in pieces of 96, 4096 and 808 bytes.
bio *bio_map_kern(request_queue *q, void *data, unsigned int len, gfp_t gfp_mask)
{
	unsigned long kaddr = (unsigned long)data;
	unsigned long end = (kaddr + len + 4095) >> 12;
	unsigned long start = kaddr >> 12;
	const int nr_pages = (int)(end - start);
	unsigned int offset = (unsigned int)(kaddr & 4095);
	bio *b = bio_kmalloc(gfp_mask, nr_pages);
	if (!b)
		return (bio *)ERR_PTR(-ENOMEM);
	for (int i = 0; i < nr_pages; i++) {
		unsigned int bytes = 4096 - offset;
		if (len <= 0)
			break;
		if (bytes > len)
			bytes = len;
		if (bio_add_pc_page(q, b, virt_to_page(data), bytes, offset) < (int)bytes)
			break;
		data = (char *)data + bytes;
		len -= bytes;
		offset = 0;
	}
	// The mapping must be complete. Anything left over means the queue refused a piece, and the
	// partial bio is dropped.
	if (len) {
		bio_put(b);
		return (bio *)ERR_PTR(-EINVAL);
	}
	b->bi_end_io = bio_map_kern_endio;
	return b;
}

}  // extern "C"

namespace {

constexpr int max_user_segments = 1024;

// Pages a segment spans, or -1 when it wraps around the address space.
long segment_pages(unsigned long uaddr, size_t len)
{
	// With 4096-byte pages, 32 bytes at address 8176 cross a boundary: end is 3, start is 1, so 2
	// pages.
	unsigned long end = (uaddr + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = uaddr >> PAGE_SHIFT;
	if (end < start || uaddr + len < uaddr)
		return -1;
	return (long)(end - start);
}

bio_map_data *bio_alloc_map_data(int nr_segs, int iov_count, gfp_t gfp_mask)
{
	if (iov_count > max_user_segments)
		return nullptr;
	bio_map_data *bmd = (bio_map_data *)kmalloc(sizeof(*bmd), gfp_mask);
	if (!bmd)
		return nullptr;
	bmd->iovecs = (bio_vec *)kmalloc(sizeof(bio_vec) * (size_t)nr_segs, gfp_mask);
	bmd->sgvecs = (sg_iovec *)kmalloc(sizeof(sg_iovec) * (size_t)iov_count, gfp_mask);
	// Either array may be the one that failed. kfree accepts null, so both can be released without
	// asking which.
	if (!bmd->iovecs || !bmd->sgvecs) {
		kfree(bmd->iovecs);
		kfree(bmd->sgvecs);
		kfree(bmd);
		return nullptr;
	}
	return bmd;
}

void bio_free_map_data(bio_map_data *bmd)
{
	kfree(bmd->iovecs);
	kfree(bmd->sgvecs);
	kfree(bmd);
}

// Copies between the bio's pages (with the lengths saved at mapping) and the user's segments;
// after the first fault nothing more is copied, but pages are still freed when asked.
int __bio_copy_iov(bio *b, bio_vec *iovecs, sg_iovec *iov, int iov_count, int to_user,
		   int from_user, int do_free_page)
{
	int ret = 0, iov_idx = 0;
	size_t iov_off = 0;
	for (int i = 0; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		char *bv_addr = (char *)page_address(bv->bv_page) + bv->bv_offset;
		// The length comes from the saved table because the bio's own vectors may have been
		// advanced during the I/O.
		unsigned int bv_len = iovecs[i].bv_len;
		while (bv_len && iov_idx < iov_count) {
			// Pages and segments end at different places, so each step copies up to the nearer
			// end. With segments of 1000 and 5000 bytes, the first page takes 1000 and then 3096,
			// and the next page resumes at offset 3096 of the second segment.
			size_t bytes = iov[iov_idx].iov_len - iov_off;
			if (bytes > bv_len)
				bytes = bv_len;
			char __user *iov_addr = (char __user *)iov[iov_idx].iov_base + iov_off;
			if (!ret) {
				unsigned long left = 0;
				if (to_user)
					left = copy_to_user(iov_addr, bv_addr, bytes);
				if (from_user)
					left = copy_from_user(bv_addr, iov_addr, bytes);
				if (left)
					ret = -EFAULT;
			}
			bv_len -= (unsigned int)bytes;
			bv_addr += bytes;
			iov_off += bytes;
			if (iov[iov_idx].iov_len == iov_off) {
				iov_idx++;
				iov_off = 0;
			}
		}
		if (do_free_page)
			__free_page(bv->bv_page);
	}
	return ret;
}

void bio_free_own_pages(bio *b)
{
	for (int i = 0; i < b->bi_vcnt; i++)
		__free_page(b->bi_io_vec[i].bv_page);
}

// Completion for bio_copy_kern. A read is copied back to the caller's buffer, whose kernel address
// was saved as the only segment. The bounce pages and the map data are then freed in either
// direction.
void bio_copy_kern_endio(bio *b, int)
{
	bio_map_data *bmd = (bio_map_data *)b->bi_private;
	const int read = bio_data_dir(b) == READ;
	char *p = (char *)bmd->sgvecs[0].iov_base;
	for (int i = 0; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		unsigned int len = bmd->iovecs[i].bv_len;
		if (read)
			memcpy(p, (char *)page_address(bv->bv_page) + bv->bv_offset, len);
		__free_page(bv->bv_page);
		p += len;
	}
	bio_free_map_data(bmd);
	bio_put(b);
}

// Bios whose read pages still need dirtying, which takes page locks: done by a worker.
DEFINE_SPINLOCK(bio_dirty_lock);
bio *bio_dirty_list;

void bio_release_pages(bio *b)
{
	for (int i = 0; i < b->bi_vcnt; i++)
		if (b->bi_io_vec[i].bv_page)
			put_page(b->bi_io_vec[i].bv_page);
}

// Takes the whole list in one go and works on it unlocked, because dirtying a page may sleep on
// its lock. Bios queued in the meantime go onto a fresh list for the next run.
void bio_dirty_fn(work_struct *)
{
	unsigned long flags;
	spin_lock_irqsave(&bio_dirty_lock, flags);
	bio *b = bio_dirty_list;
	bio_dirty_list = nullptr;
	spin_unlock_irqrestore(&bio_dirty_lock, flags);
	while (b) {
		// The link must be read first, since bio_put may free the bio.
		bio *next = (bio *)b->bi_private;
		bio_set_pages_dirty(b);
		bio_release_pages(b);
		bio_put(b);
		b = next;
	}
}

work_struct bio_dirty_work = {0, LIST_HEAD_INIT(bio_dirty_work.entry), bio_dirty_fn};

}  // namespace

extern "C" {

// Builds a bio over bounce pages, or over the caller's pages when map_data is given, and copies
// user data in for writes. The segments are saved so that bio_uncopy_user can copy back and clean
// up. Errors come back as ERR_PTR, never as null.
bio *bio_copy_user_iov(request_queue *q, rq_map_data *map_data, sg_iovec *iov, int iov_count,
		       int write_to_vm, gfp_t gfp_mask)
{
	unsigned int len = 0;
	int nr_pages = 0, ret = 0;
	if (iov_count < 0)
		return (bio *)ERR_PTR(-EINVAL);
	for (int i = 0; i < iov_count; i++) {
		long n = segment_pages((unsigned long)iov[i].iov_base, iov[i].iov_len);
		if (n < 0)
			return (bio *)ERR_PTR(-EINVAL);
		nr_pages += (int)n;
		len += (unsigned int)iov[i].iov_len;
	}
	unsigned int offset = map_data ? (unsigned int)(map_data->offset & (PAGE_SIZE - 1)) : 0;
	// Starting inside the first page can push the data over one more page boundary.
	if (offset)
		nr_pages++;
	bio_map_data *bmd = bio_alloc_map_data(nr_pages, iov_count, gfp_mask);
	if (!bmd)
		return (bio *)ERR_PTR(-ENOMEM);
	bio *b = bio_kmalloc(gfp_mask, nr_pages);
	if (!b) {
		bio_free_map_data(bmd);
		return (bio *)ERR_PTR(-ENOMEM);
	}
	if (!write_to_vm)
		b->bi_rw |= 1UL << BIO_RW;
	int block_pages = 0, i = 0;
	if (map_data) {
		block_pages = 1 << map_data->page_order;
		// The entries are blocks of 2^page_order pages, and i counts single pages across them.
		// With order 2 and an offset of 20480, i is 5, which is the second page of the second
		// block.
		i = (int)(map_data->offset / PAGE_SIZE);
	}
	while (len) {
		unsigned int bytes = PAGE_SIZE - offset;
		if (bytes > len)
			bytes = len;
		page *pg;
		if (map_data) {
			if (i == map_data->nr_entries * block_pages) {
				ret = -ENOMEM;
				break;
			}
			pg = map_data->pages[i / block_pages] + (i % block_pages);
			i++;
		} else {
			pg = alloc_page(q->bounce_gfp | gfp_mask);
			if (!pg) {
				ret = -ENOMEM;
				break;
			}
		}
		if (bio_add_pc_page(q, b, pg, bytes, offset) < (int)bytes) {
			// Not in the bio: a page of ours would be lost.
			if (!map_data)
				__free_page(pg);
			break;
		}
		len -= bytes;
		offset = 0;
	}
	if (!ret && ((!write_to_vm && (!map_data || !map_data->null_mapped)) ||
		     (map_data && map_data->from_user)))
		ret = __bio_copy_iov(b, b->bi_io_vec, iov, iov_count, 0, 1, 0);
	if (ret) {
		if (!map_data)
			bio_free_own_pages(b);
		bio_put(b);
		bio_free_map_data(bmd);
		return (bio *)ERR_PTR(ret);
	}
	// Saved after the bio is filled, so the table holds the final vectors. Later copying and
	// freeing rely on these lengths and not on what the I/O leaves in the bio.
	memcpy(bmd->iovecs, b->bi_io_vec, sizeof(bio_vec) * b->bi_vcnt);
	memcpy(bmd->sgvecs, iov, sizeof(sg_iovec) * (size_t)iov_count);
	bmd->nr_sgvecs = iov_count;
	bmd->is_our_pages = map_data ? 0 : 1;
	b->bi_private = bmd;
	return b;
}

bio *bio_copy_user(request_queue *q, rq_map_data *map_data, unsigned long uaddr, unsigned int len,
		   int write_to_vm, gfp_t gfp_mask)
{
	sg_iovec iov = {(void __user *)uaddr, len};
	return bio_copy_user_iov(q, map_data, &iov, 1, write_to_vm, gfp_mask);
}

// Ends what bio_copy_user_iov began: copies back for reads, frees the bounce pages if they are
// ours, and drops the bio. It touches user memory, so it has to run in the context of the process
// that owns the buffer. With the no-copy flag set, only the freeing is done.
int bio_uncopy_user(bio *b)
{
	bio_map_data *bmd = (bio_map_data *)b->bi_private;
	int ret = 0;
	if (!bio_flagged(b, BIO_STATE_NO_COPY_BACK))
		ret = __bio_copy_iov(b, bmd->iovecs, bmd->sgvecs, bmd->nr_sgvecs,
				     bio_data_dir(b) == READ, 0, bmd->is_our_pages);
	else if (bmd->is_our_pages)
		bio_free_own_pages(b);
	bio_free_map_data(bmd);
	bio_put(b);
	return ret;
}

// Pins the user's pages and puts them in the bio directly, so nothing is copied. Each segment must
// start on the queue's DMA alignment, or on 512 bytes without a queue. All segments are checked
// before anything is allocated.
bio *bio_map_user_iov(request_queue *q, block_device *bdev, sg_iovec *iov, int iov_count,
		      int write_to_vm, gfp_t gfp_mask)
{
	const unsigned long align = q ? q->dma_alignment : 511;
	int nr_pages = 0, ret = 0;
	if (iov_count < 0)
		return (bio *)ERR_PTR(-EINVAL);
	for (int i = 0; i < iov_count; i++) {
		unsigned long uaddr = (unsigned long)iov[i].iov_base;
		long n = segment_pages(uaddr, iov[i].iov_len);
		if (n < 0 || (uaddr & align))
			return (bio *)ERR_PTR(-EINVAL);
		nr_pages += (int)n;
	}
	if (!nr_pages)
		return (bio *)ERR_PTR(-EINVAL);
	bio *b = bio_kmalloc(gfp_mask, nr_pages);
	if (!b)
		return (bio *)ERR_PTR(-ENOMEM);
	page **pages = (page **)kcalloc((size_t)nr_pages, sizeof(page *), gfp_mask);
	if (!pages) {
		bio_put(b);
		return (bio *)ERR_PTR(-ENOMEM);
	}
	int cur_page = 0;
	for (int i = 0; i < iov_count; i++) {
		unsigned long uaddr = (unsigned long)iov[i].iov_base;
		unsigned long len = iov[i].iov_len;
		const int local_nr = (int)segment_pages(uaddr, len);
		const int page_limit = cur_page + local_nr;
		int got = get_user_pages_fast(uaddr, local_nr, write_to_vm, &pages[cur_page]);
		// got may be negative, in which case the release loop doesn't run. The slots are then
		// cleared so that the cleanup at out_unmap doesn't release the same pages again.
		if (got < local_nr) {
			// Only the pages this call pinned are ours to release.
			for (int j = cur_page; j < cur_page + got; j++)
				page_cache_release(pages[j]);
			for (int j = cur_page; j < page_limit; j++)
				pages[j] = nullptr;
			ret = -EFAULT;
			goto out_unmap;
		}
		unsigned int offset = (unsigned int)(uaddr & (PAGE_SIZE - 1));
		int j;
		for (j = cur_page; j < page_limit; j++) {
			unsigned int bytes = PAGE_SIZE - offset;
			if (!len)
				break;
			if (bytes > len)
				bytes = (unsigned int)len;
			if (bio_add_pc_page(q, b, pages[j], bytes, offset) < (int)bytes)
				break;
			len -= bytes;
			offset = 0;
		}
		// The next segment starts at the first unused slot, so the pages in the array stay without
		// gaps.
		cur_page = j;
		// The rest of this segment did not fit: its pages go back now.
		for (; j < page_limit; j++) {
			page_cache_release(pages[j]);
			pages[j] = nullptr;
		}
	}
	kfree(pages);
	if (!write_to_vm)
		b->bi_rw |= 1UL << BIO_RW;
	b->bi_bdev = bdev;
	b->bi_flags |= 1UL << BIO_STATE_USER_PAGES;
	// The mapping's own reference, which bio_unmap_user drops.
	bio_get(b);
	return b;

out_unmap:
	for (int j = 0; j < nr_pages; j++)
		if (pages[j])
			page_cache_release(pages[j]);
	kfree(pages);
	bio_put(b);
	return (bio *)ERR_PTR(ret);
}

bio *bio_map_user(request_queue *q, block_device *bdev, unsigned long uaddr, unsigned int len,
		  int write_to_vm, gfp_t gfp_mask)
{
	sg_iovec iov = {(void __user *)uaddr, len};
	return bio_map_user_iov(q, bdev, &iov, 1, write_to_vm, gfp_mask);
}

void bio_unmap_user(bio *b)
{
	for (int i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		// The device wrote to these pages behind the page tables, so they are marked dirty before
		// the pin goes. Otherwise the new data could be dropped under memory pressure.
		if (bio_data_dir(b) == READ)
			set_page_dirty_lock(pg);
		page_cache_release(pg);
	}
	// Two puts: one for the extra reference taken at mapping, one for the reference the bio was
	// created with.
	bio_put(b);
	bio_put(b);
}

bio *bio_copy_kern(request_queue *q, void *data, unsigned int len, gfp_t gfp_mask, int reading)
{
	// Passing 1 for write_to_vm keeps bio_copy_user from calling copy_from_user on what is a
	// kernel address. Data to be written is copied in below with memcpy instead.
	bio *b = bio_copy_user(q, nullptr, (unsigned long)data, len, 1, gfp_mask);
	if (IS_ERR(b))
		return b;
	if (!reading) {
		char *p = (char *)data;
		for (int i = 0; i < b->bi_vcnt; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			memcpy((char *)page_address(bv->bv_page) + bv->bv_offset, p, bv->bv_len);
			p += bv->bv_len;
		}
	}
	b->bi_end_io = bio_copy_kern_endio;
	return b;
}

// May sleep on the page lock, so it can't be called from interrupt context. Compound pages and
// slots already cleared by bio_check_pages_dirty are skipped.
void bio_set_pages_dirty(bio *b)
{
	for (int i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (pg && !PageCompound(pg))
			set_page_dirty_lock(pg);
	}
}

// Called on completion of a read, when page locks can't be taken. Pages that are still dirty are
// released at once; if any was cleaned since, the bio goes to the worker. The caller's reference
// is used up either way.
void bio_check_pages_dirty(bio *b)
{
	int nr_clean = 0;
	for (int i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (PageDirty(pg) || PageCompound(pg)) {
			page_cache_release(pg);
			b->bi_io_vec[i].bv_page = nullptr;
		} else {
			nr_clean++;
		}
	}
	if (!nr_clean) {
		bio_put(b);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&bio_dirty_lock, flags);
	// bi_private serves as the list link from here on, so whatever the owner kept there must no
	// longer be needed.
	b->bi_private = bio_dirty_list;
	bio_dirty_list = b;
	spin_unlock_irqrestore(&bio_dirty_lock, flags);
	schedule_work(&bio_dirty_work);
}
EXPORT_SYMBOL(bio_check_pages_dirty);

// The order matters: the slab table must exist before bioset_create looks up a cache, and the
// vector slabs before it builds its vector pool from the largest one. Failures panic, since block
// I/O can't work without these.
int __init init_bio(void)
{
	bio_slab_max = 2;
	bio_slab_nr = 0;
	bio_slabs = (bio_slab *)kzalloc(bio_slab_max * sizeof(bio_slab), GFP_KERNEL);
	if (!bio_slabs)
		panic("bio: can't allocate bios\n");
	bio_integrity_init();
	for (int i = 0; i < BIOVEC_NR_POOLS; i++) {
		biovec_slab *bvs = &bvec_slabs[i];
		bvs->slab = kmem_cache_create(bvs->name, (size_t)bvs->nr_vecs * sizeof(bio_vec), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	}
	fs_bio_set = bioset_create(2, 0);
	if (!fs_bio_set)
		panic("bio: can't allocate bios\n");
	// mempool_kmalloc takes the element size through the pool's data pointer, hence the cast of a
	// size to a pointer.
	bio_split_pool = mempool_create(2, mempool_kmalloc, mempool_kfree, (void *)sizeof(bio_pair));
	if (!bio_split_pool)
		panic("bio: can't create split pool\n");
	return 0;
}
}
