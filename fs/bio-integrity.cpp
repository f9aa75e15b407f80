// Integrity payloads of bios: the tuple buffer a protected bio carries to a disk with an
// integrity profile, generated before a write is submitted, verified after a read completes
// (on the "kintegrityd" workqueue), and kept in step when the bio is advanced, trimmed,
// split or cloned.
#include <quorv/bio.h>
#include <quorv/blk_integrity.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/mempool.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/workqueue.h>

namespace {

// Attaches a payload of integrity tuples to a bio and keeps it matched to the bio's data.
// bio_integrity_prep builds the tuple buffer; for a write it fills the tuples at once, for a read
// it puts bio_integrity_endio in place of the bio's completion so that checking runs on a
// workqueue before the owner hears of it. Payloads come from slabs graded by vector capacity, with
// a mempool of the largest size per bio_set behind them, and bip_slab records where one must be
// returned. bio_integrity_init has to run before the pools are created, as they draw on its last
// slab.
struct bip_slab_entry {
	kmem_cache *slab;
	unsigned short nr_vecs;
	const char *name;
};

constexpr unsigned short BIOVEC_MAX_IDX = BIOVEC_NR_POOLS - 1;

// Must stay in ascending order, because vecs_to_idx takes the first entry that is large enough.
bip_slab_entry bip_slab[BIOVEC_NR_POOLS] = {
	{nullptr, 1, "bip-1"},   {nullptr, 4, "bip-4"},     {nullptr, 16, "bip-16"},
	{nullptr, 64, "bip-64"}, {nullptr, 128, "bip-128"}, {nullptr, BIO_MAX_PAGES, "bip-256"},
};

workqueue_struct *kintegrityd_wq;

// Picks the smallest class that fits: 5 entries give index 2, which holds 16. Zero, or more than
// BIO_MAX_PAGES, is a caller's error and hits BUG.
unsigned short vecs_to_idx(unsigned int nr)
{
	for (unsigned short i = 0; i < BIOVEC_NR_POOLS; i++)
		if (nr <= bip_slab[i].nr_vecs && nr > 0)
			return i;
	BUG();
	return BIOVEC_MAX_IDX;
}

// Null when the bio has no device, the device no disk, or the disk no profile.
blk_integrity *bio_profile(bio *b)
{
	return b->bi_bdev && b->bi_bdev->bd_disk ? b->bi_bdev->bd_disk->integrity : nullptr;
}

// Hardware sectors of a count in 512-byte units.
unsigned int bio_integrity_hw_sectors(const blk_integrity *bi, unsigned int sectors)
{
	// 16 units of 512 bytes are 2 sectors of 4096; for other sector sizes the count passes
	// unchanged.
	return bi->sector_size == 4096 ? sectors >> 3 : sectors;
}

// Runs the profile over each data piece of the bio with its tuples; the first non-zero
// answer (verification) stops the walk.
int bio_integrity_walk(bio *b, bool generate)
{
	blk_integrity *bi = bio_profile(b);
	bio_integrity_payload *bip = b->bi_integrity;
	char *prot = (char *)bip->bip_buf;
	// A write is numbered from the bio's own position, a read from the one saved in the payload
	// when it was prepared.
	u64 sector = generate ? b->bi_sector : bip->bip_sector;
	unsigned int total = 0;
	const char *name = b->bi_bdev->bd_disk->disk_name;
	for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		char *kaddr = (char *)kmap_atomic(bv->bv_page, KM_USER0);
		blk_integrity_exchg bix = {prot, kaddr + bv->bv_offset, sector, bv->bv_len, bi->sector_size, name};
		int ret = 0;
		if (generate)
			bi->generate_fn(&bix);
		else
			ret = bi->verify_fn(&bix);
		// The mapping is dropped before ret is looked at, so a failed check does not leave it in
		// place.
		kunmap_atomic(kaddr, KM_USER0);
		if (ret)
			return ret;
		// The tuple pointer moves in step with the data: a 4096-byte piece with 512-byte sectors
		// and 8-byte tuples moves it by 8 * 8 = 64 bytes.
		unsigned int sectors = bv->bv_len / bi->sector_size;
		sector += sectors;
		prot += sectors * bi->tuple_size;
		total += sectors * bi->tuple_size;
		BUG_ON(total > bip->bip_size);
	}
	return 0;
}

void bio_integrity_verify_fn(work_struct *work)
{
	bio_integrity_payload *bip = container_of(work, bio_integrity_payload, bip_work);
	bio *b = bip->bip_bio;
	int error = bio_integrity_walk(b, false);
	// The owner's completion goes back in before bio_endio is called; otherwise the bio would come
	// back to bio_integrity_endio and be queued again.
	b->bi_end_io = bip->bip_end_io;
	bio_endio(b, error);
}

// Passes over skip bytes of tuples at the head of the vector.
void bio_integrity_mark_head(bio_integrity_payload *bip, unsigned int skip)
{
	// With two entries of 64 bytes and a skip of 80, the first is used up and the second loses its
	// first 16, leaving 48 bytes and bip_idx at 1.
	for (int i = bip->bip_idx; i < bip->bip_vcnt; i++) {
		bio_vec *iv = &bip->bip_vec[i];
		if (skip == 0) {
			bip->bip_idx = (u16)i;
			return;
		}
		if (skip >= iv->bv_len) {
			skip -= iv->bv_len;
		} else {
			iv->bv_offset += skip;
			iv->bv_len -= skip;
			bip->bip_idx = (u16)i;
			return;
		}
	}
	// The skip used up the whole vector, so no entry remains current.
	bip->bip_idx = bip->bip_vcnt;
}

// Keeps len bytes of tuples from the current entry on.
void bio_integrity_mark_tail(bio_integrity_payload *bip, unsigned int len)
{
	// Keeping 80 bytes of two 64-byte entries cuts the second to 16. Any entry after the point
	// where len reaches 0 is dropped by lowering bip_vcnt; a len beyond what is there changes
	// nothing.
	for (int i = bip->bip_idx; i < bip->bip_vcnt; i++) {
		bio_vec *iv = &bip->bip_vec[i];
		if (len == 0) {
			bip->bip_vcnt = (u16)i;
			return;
		}
		if (len >= iv->bv_len) {
			len -= iv->bv_len;
		} else {
			iv->bv_len = len;
			len = 0;
		}
	}
}

// Copies tags between tag_buf and the tuples through the profile: 0, or -1 without tags or
// when the bio's tuples hold fewer than len bytes of them.
int bio_integrity_tag(bio *b, void *tag_buf, unsigned int len, bool set)
{
	bio_integrity_payload *bip = b->bi_integrity;
	blk_integrity *bi = bio_profile(b);
	BUG_ON(bip->bip_buf == nullptr);
	integrity_set_tag_fn *fn = set ? bi->set_tag_fn : bi->get_tag_fn;
	if (bi->tag_size == 0 || !fn)
		return -1;
	unsigned int nr_sectors = bio_integrity_hw_sectors(bi, (len + bi->tag_size - 1) / bi->tag_size);
	if (nr_sectors * bi->tuple_size > bip->bip_size) {
		printk(KERN_ERR "%s: tag too big for bio: %u > %u\n", "bio_integrity_tag",
		       nr_sectors * bi->tuple_size, bip->bip_size);
		return -1;
	}
	fn(bip->bip_buf, tag_buf, nr_sectors);
	return 0;
}

}  // namespace

extern "C" {

int bio_integrity_init(void)
{
	kintegrityd_wq = create_workqueue("kintegrityd");
	if (!kintegrityd_wq)
		panic("Failed to create kintegrityd\n");
	for (bip_slab_entry &s : bip_slab) {
		// The vector lies directly behind the payload in one allocation, so each class has its own
		// object size.
		size_t size = sizeof(bio_integrity_payload) + s.nr_vecs * sizeof(bio_vec);
		s.slab = kmem_cache_create(s.name, size, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	}
	return 0;
}

int bioset_integrity_create(bio_set *bs, int pool_size)
{
	// A set that already has a pool keeps it, whatever pool_size is asked for.
	if (bs->bio_integrity_pool)
		return 0;
	bs->bio_integrity_pool =
		mempool_create(pool_size, mempool_alloc_slab, mempool_free_slab, bip_slab[BIOVEC_MAX_IDX].slab);
	return bs->bio_integrity_pool ? 0 : -1;
}

void bioset_integrity_free(bio_set *bs)
{
	if (bs->bio_integrity_pool)
		mempool_destroy(bs->bio_integrity_pool);
	// Cleared so that a repeated call does nothing and a later create can build a new pool.
	bs->bio_integrity_pool = nullptr;
}

bio_integrity_payload *bio_integrity_alloc_bioset(bio *b, gfp_t gfp_mask, unsigned int nr_vecs, bio_set *bs)
{
	unsigned short idx = vecs_to_idx(nr_vecs);
	bio_integrity_payload *bip = nullptr;
	// The largest class skips this step and goes straight to the pool.
	if (idx != BIOVEC_MAX_IDX)
		bip = (bio_integrity_payload *)kmem_cache_alloc(bip_slab[idx].slab, gfp_mask);
	if (!bip) {
		// Pool objects are of the largest class whatever was asked for. The index must say so, or
		// bio_integrity_free would hand the object to the wrong slab.
		idx = BIOVEC_MAX_IDX;
		bip = (bio_integrity_payload *)mempool_alloc(bs->bio_integrity_pool, gfp_mask);
		if (!bip) {
			printk(KERN_ERR "%s: could not alloc bip\n", "bio_integrity_alloc_bioset");
			return nullptr;
		}
	}
	// Clears the payload but not the vector behind it; with bip_vcnt at 0, no entry there counts
	// as valid yet.
	memset(bip, 0, sizeof(*bip));
	bip->bip_slab = idx;
	bip->bip_bio = b;
	b->bi_integrity = bip;
	return bip;
}
EXPORT_SYMBOL(bio_integrity_alloc_bioset);

bio_integrity_payload *bio_integrity_alloc(bio *b, gfp_t gfp_mask, unsigned int nr_vecs)
{
	return bio_integrity_alloc_bioset(b, gfp_mask, nr_vecs, fs_bio_set);
}
EXPORT_SYMBOL(bio_integrity_alloc);

// bs must be the set the payload was allocated from, since a pool object goes back to that set's
// pool.
void bio_integrity_free(bio *b, bio_set *bs)
{
	bio_integrity_payload *bip = b->bi_integrity;
	BUG_ON(bip == nullptr);
	// A clone's tuples belong to its source; a file system's to the file system.
	if (!bio_flagged(b, BIO_STATE_CLONED) && !bio_flagged(b, BIO_STATE_FS_INTEGRITY) && bip->bip_buf)
		kfree(bip->bip_buf);
	if (bip->bip_slab != BIOVEC_MAX_IDX)
		kmem_cache_free(bip_slab[bip->bip_slab].slab, bip);
	else
		mempool_free(bip, bs->bio_integrity_pool);
	b->bi_integrity = nullptr;
}
EXPORT_SYMBOL(bio_integrity_free);

int bio_integrity_add_page(bio *b, page *pg, unsigned int len, unsigned int offset)
{
	bio_integrity_payload *bip = b->bi_integrity;
	// The limit is the capacity of the class, not the number requested: a payload asked for with 5
	// entries takes 16.
	if (bip->bip_vcnt >= bip_slab[bip->bip_slab].nr_vecs) {
		printk(KERN_ERR "%s: bip_vec full\n", "bio_integrity_add_page");
		return 0;
	}
	bio_vec *iv = &bip->bip_vec[bip->bip_vcnt++];
	iv->bv_page = pg;
	iv->bv_len = len;
	iv->bv_offset = offset;
	return (int)len;
}
EXPORT_SYMBOL(bio_integrity_add_page);

int bio_integrity_enabled(bio *b)
{
	// A bio that already has a payload is refused, which keeps callers that ask first clear of the
	// BUG_ON in bio_integrity_prep.
	if (bio_integrity(b))
		return 0;
	// A flush or discard carries no data to protect.
	if (!b->bi_size || bio_rw_flagged(b, BIO_RW_DISCARD))
		return 0;
	blk_integrity *bi = bio_profile(b);
	if (!bi)
		return 0;
	// Both the callback and the profile's flag for the direction are needed.
	if (bio_data_dir(b) == WRITE)
		return bi->generate_fn && (bi->flags & INTEGRITY_FLAG_WRITE);
	return bi->verify_fn && (bi->flags & INTEGRITY_FLAG_READ);
}
EXPORT_SYMBOL(bio_integrity_enabled);

unsigned int bio_integrity_tag_size(bio *b)
{
	blk_integrity *bi = bio_profile(b);
	BUG_ON(b->bi_size == 0);
	// A 4096-byte bio with 512-byte sectors and 2-byte tags has room for 16 bytes.
	return bi->tag_size * (b->bi_size / bi->sector_size);
}
EXPORT_SYMBOL(bio_integrity_tag_size);

int bio_integrity_set_tag(bio *b, void *tag_buf, unsigned int len)
{
	BUG_ON(bio_data_dir(b) != WRITE);
	return bio_integrity_tag(b, tag_buf, len, true);
}
EXPORT_SYMBOL(bio_integrity_set_tag);

int bio_integrity_get_tag(bio *b, void *tag_buf, unsigned int len)
{
	BUG_ON(bio_data_dir(b) == WRITE);
	return bio_integrity_tag(b, tag_buf, len, false);
}
EXPORT_SYMBOL(bio_integrity_get_tag);

int bio_integrity_prep(bio *b)
{
	blk_integrity *bi = bio_profile(b);
	request_queue *q = b->bi_bdev->bd_disk->queue;
	BUG_ON(bi == nullptr);
	BUG_ON(bio_integrity(b));
	unsigned int len = bio_integrity_hw_sectors(bi, bio_sectors(b)) * bi->tuple_size;
	char *buf = (char *)kmalloc(len, GFP_NOIO | GFP_NOFAIL | q->bounce_gfp);
	if (!buf) {
		printk(KERN_ERR "could not allocate integrity buffer\n");
		return -EIO;
	}
	unsigned long start = (unsigned long)buf >> PAGE_SHIFT;
	// Counts the pages the buffer touches, not its size in pages. With 4096-byte pages, 200 bytes
	// starting 4000 into a page touch two and need two entries, of 96 and 104 bytes.
	unsigned long end = ((unsigned long)buf + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	bio_integrity_payload *bip = bio_integrity_alloc(b, GFP_NOIO, (unsigned int)(end - start));
	if (!bip) {
		printk(KERN_ERR "could not allocate data integrity bioset\n");
		kfree(buf);
		return -EIO;
	}
	// Stored before the loop moves buf forward, so that bio_integrity_free gets the start of the
	// allocation if adding a page fails.
	bip->bip_buf = buf;
	bip->bip_size = len;
	bip->bip_sector = b->bi_sector;
	unsigned int offset = (unsigned int)((unsigned long)buf & ~PAGE_MASK);
	for (unsigned long i = 0; i < end - start && len; i++) {
		unsigned int bytes = (unsigned int)PAGE_SIZE - offset;
		if (bytes > len)
			bytes = len;
		// Tuples that found no room would go unprotected: the bio fails instead.
		if (bio_integrity_add_page(b, virt_to_page(buf), bytes, offset) < (int)bytes) {
			bio_integrity_free(b, fs_bio_set);
			return -EIO;
		}
		buf += bytes;
		len -= bytes;
		offset = 0;
	}
	// A read has no data to check yet, so its completion is saved and replaced; a write's data is
	// already there, and its tuples are generated now.
	if (bio_data_dir(b) == READ) {
		bip->bip_end_io = b->bi_end_io;
		b->bi_end_io = bio_integrity_endio;
	} else {
		bio_integrity_walk(b, true);
	}
	return 0;
}
EXPORT_SYMBOL(bio_integrity_prep);

void bio_integrity_endio(bio *b, int error)
{
	bio_integrity_payload *bip = b->bi_integrity;
	BUG_ON(bip->bip_bio != b);
	// A failed read has no data worth checking, so the error goes straight to the owner's
	// completion.
	if (error) {
		b->bi_end_io = bip->bip_end_io;
		bio_endio(b, error);
		return;
	}
	// Completion can run in interrupt context, so the walk over the data is left to the workqueue,
	// whose handler then ends the bio.
	INIT_WORK(&bip->bip_work, bio_integrity_verify_fn);
	queue_work(kintegrityd_wq, &bip->bip_work);
}
EXPORT_SYMBOL(bio_integrity_endio);

void bio_integrity_advance(bio *b, unsigned int bytes_done)
{
	bio_integrity_payload *bip = b->bi_integrity;
	blk_integrity *bi = bio_profile(b);
	BUG_ON(bip == nullptr || bi == nullptr);
	// 4096 bytes done are 8 sectors of 512 and pass over 8 tuples; with 4096-byte sectors they
	// pass over one.
	unsigned int nr_sectors = bio_integrity_hw_sectors(bi, bytes_done >> 9);
	bio_integrity_mark_head(bip, nr_sectors * bi->tuple_size);
}
EXPORT_SYMBOL(bio_integrity_advance);

void bio_integrity_trim(bio *b, unsigned int offset, unsigned int sectors)
{
	bio_integrity_payload *bip = b->bi_integrity;
	blk_integrity *bi = bio_profile(b);
	// The marking below changes vector entries in place, which suits a clone because it has its
	// own copy of them.
	BUG_ON(bip == nullptr || bi == nullptr || !bio_flagged(b, BIO_STATE_CLONED));
	bip->bip_sector += offset;
	bio_integrity_mark_head(bip, offset * bi->tuple_size);
	bio_integrity_mark_tail(bip, sectors * bi->tuple_size);
}
EXPORT_SYMBOL(bio_integrity_trim);

void bio_integrity_split(bio *b, bio_pair *bp, int sectors)
{
	blk_integrity *bi = bio_profile(b);
	bio_integrity_payload *bip = b->bi_integrity;
	if (!bi)
		return;
	// Each half has room for a single entry, so a payload with more cannot be split here.
	BUG_ON(bip == nullptr || bip->bip_vcnt != 1);
	unsigned int nr_sectors = bio_integrity_hw_sectors(bi, (unsigned int)sectors);
	// iv1 and iv2 lie exactly where the vectors of bip1 and bip2 begin, so filling them fills
	// entry 0 of each payload. Moving fields in bio_pair would break this, hence the asserts.
	static_assert(offsetof(bio_pair, iv1) == offsetof(bio_pair, bip1) + offsetof(bio_integrity_payload, bip_vec));
	static_assert(offsetof(bio_pair, iv2) == offsetof(bio_pair, bip2) + offsetof(bio_integrity_payload, bip_vec));
	bp->bio1.bi_integrity = &bp->bip1;
	bp->bio2.bi_integrity = &bp->bip2;
	// Leaves bip_buf null in both halves: they describe parts of the original's tuples without
	// owning the buffer.
	bp->bip1 = bp->bip2 = bio_integrity_payload{};
	bp->bip1.bip_bio = &bp->bio1;
	bp->bip2.bip_bio = &bp->bio2;
	bp->iv1 = bip->bip_vec[0];
	bp->iv2 = bip->bip_vec[0];
	bp->iv1.bv_len = sectors * bi->tuple_size;
	bp->iv2.bv_offset += sectors * bi->tuple_size;
	bp->iv2.bv_len -= sectors * bi->tuple_size;
	bp->bip1.bip_sector = bip->bip_sector;
	bp->bip2.bip_sector = bip->bip_sector + nr_sectors;
	bp->bip1.bip_vcnt = bp->bip2.bip_vcnt = 1;
	bp->bip1.bip_idx = bp->bip2.bip_idx = 0;
}
EXPORT_SYMBOL(bio_integrity_split);

int bio_integrity_clone(bio *b, bio *bio_src, gfp_t gfp_mask, bio_set *bs)
{
	bio_integrity_payload *bip_src = bio_src->bi_integrity;
	BUG_ON(bip_src == nullptr);
	// vecs_to_idx rejects a count of zero, so the source must have at least one entry.
	bio_integrity_payload *bip = bio_integrity_alloc_bioset(b, gfp_mask, bip_src->bip_vcnt, bs);
	if (!bip)
		return -EIO;
	// Copies the entries, not the tuples they point to. Clone and source share those pages, and
	// bip_buf stays null in the clone.
	memcpy(bip->bip_vec, bip_src->bip_vec, bip_src->bip_vcnt * sizeof(bio_vec));
	bip->bip_sector = bip_src->bip_sector;
	bip->bip_vcnt = bip_src->bip_vcnt;
	bip->bip_idx = bip_src->bip_idx;
	return 0;
}
EXPORT_SYMBOL(bio_integrity_clone);
}
