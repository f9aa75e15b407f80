// Buffers of pass-through commands attached to requests: user memory pinned when the device can
// reach it as it is, copied through kernel pages otherwise; kernel buffers likewise.
#include <asm/page_types.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/sched.h>

namespace {

// Turns a user or kernel buffer into bios attached to a request, using the buffer's own pages or a
// copy in kernel pages. blk_rq_map_user cuts the buffer into pieces for map_piece, while the
// vector and kernel variants build one bio. The user variants take an extra reference on what they
// attach, and blk_rq_unmap_user drops it after undoing the mapping, starting from the first bio of
// the chain. REQ_COPY_USER on the request records that a copy was made, which blk_rq_map_sg
// consults when padding.
constexpr unsigned long MAP_PIECE = 1UL << 20;  // 256 pages at most per bio
constexpr unsigned long PIECE_PAGES = MAP_PIECE >> PAGE_SHIFT;

unsigned long align_mask(request_queue *q)
{
	// Both are masks of low bits, so their union asks for the stricter one. Without a queue,
	// 512-byte alignment applies.
	return (q ? q->dma_alignment : 511) | (q ? q->dma_pad_mask : 0);
}

bool aligned(request_queue *q, unsigned long addr, unsigned long len)
{
	// One test covers both values: with mask 511, address 0x1000 passes with length 1024 but not
	// with 1000, since 1000 & 511 is 488.
	return !((addr | len) & align_mask(q));
}

// Undoes the mapping of one bio: the user's pages unpinned, or the copy written back and freed.
int unmap_one(bio *b)
{
	if (!b)
		return 0;
	if (bio_flagged(b, BIO_STATE_USER_PAGES)) {
		bio_unmap_user(b);
		return 0;
	}
	return bio_uncopy_user(b);
}

// Maps one piece of the user buffer and appends it; the mapped size or an error.
long map_piece(request_queue *q, request *rq, rq_map_data *map_data, void __user *ubuf, unsigned long len,
	       gfp_t gfp)
{
	const int reading = rq_data_dir(rq) == READ;
	bio *b;
	if (aligned(q, (unsigned long)ubuf, len) && !map_data && ubuf)
		b = bio_map_user(q, nullptr, (unsigned long)ubuf, (unsigned int)len, reading, gfp);
	else
		b = bio_copy_user(q, map_data, (unsigned long)ubuf, (unsigned int)len, reading, gfp);
	if (IS_ERR(b))
		return PTR_ERR(b);
	if (map_data && map_data->null_mapped)
		__atomic_or_fetch(&b->bi_flags, 1UL << BIO_STATE_NO_COPY_BACK, __ATOMIC_SEQ_CST);
	// Bouncing may replace b, but the mapping to undo belongs to the first bio.
	bio *orig = b;
	blk_queue_bounce(q, &b);
	// Keeps the bio past its completion, because blk_rq_unmap_user still reads its flags,
	// bi_private and bi_next.
	bio_get(b);
	int err = blk_rq_append_bio(q, rq, b);
	if (err) {
		bio_endio(b, 0);
		unmap_one(orig);
		bio_put(b);
		return err;
	}
	return b->bi_size;
}

}  // namespace

extern "C" {

int blk_rq_unmap_user(bio *b)
{
	int ret = 0;
	while (b) {
		bio *mapped = b;
		// A bounced bio keeps the original, which owns the mapping, in bi_private.
		if (bio_flagged(b, BIO_STATE_BOUNCED))
			mapped = (bio *)b->bi_private;
		int err = unmap_one(mapped);
		// The first error is kept and the walk goes on, so a failed copy does not leave later bios
		// mapped.
		if (err && !ret)
			ret = err;
		bio *next = b->bi_next;
		bio_put(b);
		b = next;
	}
	return ret;
}
EXPORT_SYMBOL(blk_rq_unmap_user);

int blk_rq_map_user(request_queue *q, request *rq, rq_map_data *map_data, void __user *ubuf, unsigned long len,
		    gfp_t gfp)
{
	if (len > (unsigned long)q->limits.max_hw_sectors << 9 || !len)
		return -EINVAL;
	if (!ubuf && (!map_data || !map_data->null_mapped))
		return -EINVAL;
	unsigned long done = 0;
	bio *head = nullptr;
	while (done < len) {
		unsigned long piece = len - done < MAP_PIECE ? len - done : MAP_PIECE;
		unsigned long start = (unsigned long)ubuf >> PAGE_SHIFT;
		unsigned long end = ((unsigned long)ubuf + piece + PAGE_SIZE - 1) >> PAGE_SHIFT;
		// A start inside a page can make 1 MiB touch 257 pages: with 4096-byte pages and address
		// 0x200, start is 0 and end is 0x1011FF >> 12 = 257. One page less brings it to 256.
		if (end - start > PIECE_PAGES)
			piece -= PAGE_SIZE;
		long ret = map_piece(q, rq, map_data, ubuf, piece, gfp);
		if (ret < 0) {
			blk_rq_unmap_user(rq->bio);
			rq->bio = nullptr;
			return (int)ret;
		}
		if (!head)
			head = rq->bio;
		done += (unsigned long)ret;
		// A null address must stay null, as map_piece uses it to tell that there is no user
		// memory.
		if (ubuf)
			ubuf = (char __user *)ubuf + ret;
		if (map_data)
			map_data->offset += (unsigned long)ret;
	}
	if (!bio_flagged(head, BIO_STATE_USER_PAGES))
		rq->cmd_flags |= REQ_COPY_USER;
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_user);

int blk_rq_map_user_iov(request_queue *q, request *rq, rq_map_data *map_data, sg_iovec *iov, int iov_count,
			unsigned int len, gfp_t gfp)
{
	if (!iov || iov_count <= 0)
		return -EINVAL;
	bool unaligned = false;
	for (int i = 0; i < iov_count; i++) {
		if ((unsigned long)iov[i].iov_base & q->dma_alignment) {
			unaligned = true;
			break;
		}
		if (!iov[i].iov_len)
			return -EINVAL;
	}
	const int reading = rq_data_dir(rq) == READ;
	bio *b;
	if (unaligned || (q->dma_pad_mask & len) || map_data)
		b = bio_copy_user_iov(q, map_data, iov, iov_count, reading, gfp);
	else
		b = bio_map_user_iov(q, nullptr, iov, iov_count, reading, gfp);
	if (IS_ERR(b))
		return (int)PTR_ERR(b);
	// A partly covered vector is an error here, whereas blk_rq_map_user continues where the last
	// piece ended.
	if (b->bi_size != len) {
		// Nothing else holds the bio yet: undoing the mapping drops every reference it has.
		bio_endio(b, 0);
		unmap_one(b);
		return -EINVAL;
	}
	// Tested before bouncing, which may put another bio in b.
	if (!bio_flagged(b, BIO_STATE_USER_PAGES))
		rq->cmd_flags |= REQ_COPY_USER;
	blk_queue_bounce(q, &b);
	bio_get(b);
	blk_rq_bio_prep(q, rq, b);
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_user_iov);

int blk_rq_map_kern(request_queue *q, request *rq, void *kbuf, unsigned int len, gfp_t gfp)
{
	if (len > q->limits.max_hw_sectors << 9 || !len || !kbuf)
		return -EINVAL;
	// The stack may go before a read completes into it: such buffers are copied.
	unsigned long stack = (unsigned long)current->stack;
	bool on_stack = (unsigned long)kbuf >= stack && (unsigned long)kbuf < stack + THREAD_SIZE;
	bool copy = !aligned(q, (unsigned long)kbuf, len) || on_stack;
	const int reading = rq_data_dir(rq) == READ;
	bio *b = copy ? bio_copy_kern(q, kbuf, len, gfp, reading) : bio_map_kern(q, kbuf, len, gfp);
	if (IS_ERR(b))
		return (int)PTR_ERR(b);
	if (!reading)
		b->bi_rw |= 1UL << BIO_RW;
	if (copy)
		rq->cmd_flags |= REQ_COPY_USER;
	int err = blk_rq_append_bio(q, rq, b);
	if (err) {
		bio_put(b);
		return err;
	}
	blk_queue_bounce(q, &rq->bio);
	// Bouncing may have replaced the only bio, and biotail would still point to the old one.
	if (!rq->bio->bi_next)
		rq->biotail = rq->bio;
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_kern);
}
