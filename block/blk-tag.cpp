// Tagged command queueing: each started request of a tagged queue holds the lowest free tag of
// the queue's map until it ends; the last two tags stay free of asynchronous requests.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// Gives started requests small integer tags, using a bitmap of tags in use and an index from tag
// to request. Both live in a blk_queue_tag that several queues can share through its reference
// count. Once blk_queue_init_tags has attached one, starting a request claims a bit, fills the
// index and links the request on tag_busy_list; ending it reverses this. max_depth bounds the tags
// handed out, while real_max_depth is the size of the arrays and so bounds lookups.
constexpr int BITS = 32;

// Rounds up: 32 tags need one word, 33 need two.
int map_words(int depth) { return (depth + BITS - 1) / BITS; }

// Tag 37 is bit 5 of word 1.
bool busy(const unsigned long *map, int tag) { return (__atomic_load_n(&map[tag / BITS], __ATOMIC_RELAXED) >> (tag % BITS)) & 1; }

int init_tag_map(request_queue *q, blk_queue_tag *tags, int depth)
{
	// With nr_requests at 128, a depth of 300 is cut to 256. A null queue means no cap.
	if (q && depth > (int)q->nr_requests * 2) {
		depth = (int)q->nr_requests * 2;
		printk(KERN_ERR "%s: adjusted depth to %d\n", "init_tag_map", depth);
	}
	request **index = (request **)kzalloc((size_t)depth * sizeof(request *), GFP_ATOMIC);
	unsigned long *map = (unsigned long *)kzalloc((size_t)map_words(depth) * sizeof(unsigned long), GFP_ATOMIC);
	// tags is written only once both arrays exist, so on failure it keeps its old ones, which
	// blk_queue_resize_tags relies on. kfree ignores the null one.
	if (!index || !map) {
		kfree(index);
		kfree(map);
		return -ENOMEM;
	}
	tags->tag_index = index;
	tags->tag_map = map;
	tags->real_max_depth = tags->max_depth = depth;
	return 0;
}

blk_queue_tag *alloc_tags(request_queue *q, int depth)
{
	blk_queue_tag *tags = (blk_queue_tag *)kzalloc(sizeof(*tags), GFP_ATOMIC);
	if (!tags)
		return nullptr;
	if (init_tag_map(q, tags, depth)) {
		kfree(tags);
		return nullptr;
	}
	__atomic_store_n(&tags->refcnt, 1, __ATOMIC_RELAXED);
	return tags;
}

// Drops one reference; true when the map went with it.
bool free_tags(blk_queue_tag *bqt)
{
	if (__atomic_sub_fetch(&bqt->refcnt, 1, __ATOMIC_SEQ_CST))
		return false;
	// With the last reference gone no request may still hold a tag, as its index entry is about to
	// be freed.
	for (int tag = 0; tag < bqt->max_depth; tag++)
		BUG_ON(busy(bqt->tag_map, tag));
	kfree(bqt->tag_index);
	kfree(bqt->tag_map);
	kfree(bqt);
	return true;
}

// The lowest clear bit below depth, or depth.
int first_free(const unsigned long *map, int depth)
{
	for (int tag = 0; tag < depth; tag++)
		if (!busy(map, tag))
			return tag;
	return depth;
}

}  // namespace

extern "C" {

blk_queue_tag *blk_init_tags(int depth) { return alloc_tags(nullptr, depth); }
EXPORT_SYMBOL(blk_init_tags);

// The caller must hold the last reference; a queue still attached to the map makes this hit BUG.
void blk_free_tags(blk_queue_tag *bqt) { BUG_ON(!free_tags(bqt)); }
EXPORT_SYMBOL(blk_free_tags);

void __blk_queue_free_tags(request_queue *q)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (!bqt)
		return;
	free_tags(bqt);
	q->queue_tags = nullptr;
	queue_flag_clear_unlocked(QF_TAGGED, q);
}

// Only turns tagging off. The map stays attached until __blk_queue_free_tags, so requests that
// hold tags can still end.
void blk_queue_free_tags(request_queue *q) { queue_flag_clear_unlocked(QF_TAGGED, q); }
EXPORT_SYMBOL(blk_queue_free_tags);

// A queue that already has a map gets it resized. Otherwise it joins the map passed in and takes a
// reference, or with null allocates its own, whose first reference it then holds.
int blk_queue_init_tags(request_queue *q, int depth, blk_queue_tag *tags)
{
	BUG_ON(tags && q->queue_tags && tags != q->queue_tags);
	if (q->queue_tags) {
		int err = blk_queue_resize_tags(q, depth);
		if (err)
			return err;
		queue_flag_set(QF_TAGGED, q);
		return 0;
	}
	if (!tags) {
		tags = alloc_tags(q, depth);
		if (!tags)
			return -ENOMEM;
	} else {
		__atomic_add_fetch(&tags->refcnt, 1, __ATOMIC_SEQ_CST);
	}
	q->queue_tags = tags;
	queue_flag_set_unlocked(QF_TAGGED, q);
	INIT_LIST_HEAD(&q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_init_tags);

int blk_queue_resize_tags(request_queue *q, int new_depth)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (!bqt)
		return -ENXIO;
	// The arrays never shrink: tags above the new depth may still be in use.
	if (new_depth <= bqt->real_max_depth) {
		bqt->max_depth = new_depth;
		return 0;
	}
	// Growing replaces the arrays, which another queue sharing the map could be using, so only a
	// sole holder may do it.
	if (__atomic_load_n(&bqt->refcnt, __ATOMIC_SEQ_CST) != 1)
		return -EBUSY;
	request **old_index = bqt->tag_index;
	unsigned long *old_map = bqt->tag_map;
	// Read before init_tag_map overwrites real_max_depth; the copies below need the old size.
	int old_depth = bqt->real_max_depth;
	// The null queue avoids the cap on depth, which could leave the new arrays smaller than what
	// is copied into them.
	if (init_tag_map(nullptr, bqt, new_depth))
		return -ENOMEM;
	memcpy(bqt->tag_index, old_index, (size_t)old_depth * sizeof(request *));
	memcpy(bqt->tag_map, old_map, (size_t)map_words(old_depth) * sizeof(unsigned long));
	kfree(old_index);
	kfree(old_map);
	return 0;
}
EXPORT_SYMBOL(blk_queue_resize_tags);

request *blk_queue_find_tag(request_queue *q, int tag)
{
	blk_queue_tag *bqt = q->queue_tags;
	// Tested against real_max_depth because after a shrink, tags above max_depth may still be in
	// use. A free tag in range gives null.
	if (!bqt || tag < 0 || tag >= bqt->real_max_depth)
		return nullptr;
	return bqt->tag_index[tag];
}
EXPORT_SYMBOL(blk_queue_find_tag);

// Returns 0 with the request tagged and started, or 1 with the request untouched when no tag is to
// be had.
int blk_queue_start_tag(request_queue *q, request *rq)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (rq->cmd_flags & REQ_QUEUED) {
		printk(KERN_ERR "%s: request %p for device [%s] already tagged %d", "blk_queue_start_tag", (void *)rq,
		       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->tag);
		BUG();
	}
	// Keep the last two tags for synchronous requests.
	int depth = bqt->max_depth;
	// A depth of 64 leaves 62 tags to asynchronous requests; 3 leaves 1, and 2 would leave none,
	// so it is put back to 1.
	if (!rq_is_sync(rq) && depth > 1) {
		depth -= 2;
		if (!depth)
			depth = 1;
		if ((int)q->in_flight[0] > depth)
			return 1;
	}
	int tag;
	for (;;) {
		tag = first_free(bqt->tag_map, depth);
		if (tag >= depth)
			return 1;
		unsigned long bit = 1UL << (tag % BITS);
		// Finding and claiming a bit are separate steps. If the old word already had the bit,
		// someone else took the tag in between and the search starts over.
		if (!(__atomic_fetch_or(&bqt->tag_map[tag / BITS], bit, __ATOMIC_ACQUIRE) & bit))
			break;
	}
	rq->cmd_flags |= REQ_QUEUED;
	rq->tag = tag;
	bqt->tag_index[tag] = rq;
	blk_start_request(rq);
	list_add(&rq->queuelist, &q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_start_tag);

void blk_queue_end_tag(request_queue *q, request *rq)
{
	blk_queue_tag *bqt = q->queue_tags;
	int tag = rq->tag;
	BUG_ON(tag == -1);
	if (tag >= bqt->real_max_depth)
		return;
	list_del_init(&rq->queuelist);
	rq->cmd_flags &= ~REQ_QUEUED;
	rq->tag = -1;
	if (!bqt->tag_index[tag])
		printk(KERN_ERR "%s: tag %d is missing\n", "blk_queue_end_tag", tag);
	bqt->tag_index[tag] = nullptr;
	unsigned long bit = 1UL << (tag % BITS);
	if (!(__atomic_load_n(&bqt->tag_map[tag / BITS], __ATOMIC_RELAXED) & bit)) {
		printk(KERN_ERR "%s: attempt to clear non-busy tag (%d)\n", "blk_queue_end_tag", tag);
		BUG();
	}
	// The bit guards tag_index[tag]: clear it last.
	__atomic_fetch_and(&bqt->tag_map[tag / BITS], ~bit, __ATOMIC_RELEASE);
}
EXPORT_SYMBOL(blk_queue_end_tag);

void blk_queue_invalidate_tags(request_queue *q)
{
	// Each requeue has to take its request off tag_busy_list, or the loop would not end.
	while (!list_empty(&q->tag_busy_list))
		blk_requeue_request(q, list_first_entry(&q->tag_busy_list, request, queuelist));
}
EXPORT_SYMBOL(blk_queue_invalidate_tags);
}
