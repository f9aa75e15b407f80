// Bios themselves: how big a vector each allocation gets, adding pieces under the queue's
// limits, completion that remembers a lost update, bio sets sharing slabs, split pairs,
// kernel and user buffer mappings, and the dirtying of pages read for a user.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/workqueue.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void idle_fn(request_queue *) {}

TEST(BioAllocation, VectorsComeInFixedSizes)
{
	block_up();
	struct Case {
		int asked;
		bool got;
		unsigned int capacity;
		unsigned long pool;
		bool inline_vecs;
	};
	const Case cases[] = {
		{0, true, 0, BIO_POOL_NONE, false}, {1, true, 4, BIO_POOL_NONE, true},
		{3, true, 4, BIO_POOL_NONE, true},  {4, true, 4, BIO_POOL_NONE, true},
		{5, true, 16, 2, false},            {17, true, 64, 3, false},
		{129, true, 256, 5, false},         {256, true, 256, 5, false},
		{257, false, 0, 0, false},
	};
	for (const Case &c : cases) {
		bio *b = bio_alloc(GFP_KERNEL, c.asked);
		ASSERT_EQ(b != nullptr, c.got) << c.asked;
		if (!b)
			continue;
		EXPECT_EQ(b->bi_max_vecs, c.capacity) << c.asked;
		EXPECT_EQ(bio_has_data(b), c.asked > 0) << c.asked;
		EXPECT_EQ(BIO_POOL_IDX(b), c.pool) << c.asked;
		EXPECT_EQ(b->bi_io_vec == b->bi_inline_vecs, c.inline_vecs) << c.asked;
		EXPECT_TRUE(bio_flagged(b, BIO_STATE_UPTODATE));
		EXPECT_EQ(b->bi_comp_cpu, (unsigned int)-1);
		bio_put(b);
	}
	for (auto [asked, got] : {std::pair{1024, true}, std::pair{1025, false}}) {
		bio *b = bio_kmalloc(GFP_KERNEL, asked);
		EXPECT_EQ(b != nullptr, got) << asked;
		if (b) {
			EXPECT_EQ(b->bi_max_vecs, (unsigned int)asked);
			EXPECT_EQ(BIO_POOL_IDX(b), BIO_POOL_NONE);
			bio_put(b);
		}
	}
}

TEST(BioBuilding, PiecesFollowTheQueueLimits)
{
	pages_up();
	Queue w(idle_fn);
	Disk d(w.q);
	blk_queue_max_sectors(w.q, 16);  // 8 KiB
	page *p1 = alloc_page(GFP_KERNEL), *p2 = alloc_page(GFP_KERNEL);
	bio *b = bio_alloc(GFP_KERNEL, 4);
	b->bi_bdev = &d.bdev;
	struct Step {
		page *pg;
		unsigned int len, offset;
		int added;
		unsigned short vcnt;
		unsigned int size;
	};
	const Step steps[] = {
		{p1, 512, 0, 512, 1, 512},
		{p1, 512, 512, 512, 1, 1024},    // continues the last piece of the same page
		{p1, 1024, 2048, 1024, 2, 2048}, // same page, not where the last piece ended
		{p2, 4096, 0, 4096, 3, 6144},
		{p2, 4096, 0, 0, 3, 6144},       // past 16 sectors: refused, nothing changes
		{p1, 1024, 3072, 1024, 4, 7168},
	};
	for (const Step &s : steps) {
		EXPECT_EQ(bio_add_page(b, s.pg, s.len, s.offset), s.added) << s.size;
		EXPECT_EQ(b->bi_vcnt, s.vcnt) << s.size;
		EXPECT_EQ(b->bi_size, s.size);
	}
	EXPECT_EQ(b->bi_io_vec[0].bv_len, 1024u);
	// A clone shares the vector: nothing may be added.
	bio *c = bio_clone(b, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(bio_flagged(c, BIO_STATE_CLONED));
	EXPECT_EQ(c->bi_size, b->bi_size);
	c->bi_size = 0;
	EXPECT_EQ(bio_add_page(c, p2, 512, 0), 0);
	bio_put(c);
	bio_put(b);
	__free_page(p1);
	__free_page(p2);
}

int seen_error;
int end_calls;
void note_end(bio *, int error)
{
	seen_error = error;
	end_calls++;
}

TEST(BioCompletion, ALostUpdateEndsWithAnError)
{
	block_up();
	struct Case {
		bool uptodate;
		int error, seen;
	};
	const Case cases[] = {{true, 0, 0}, {false, 0, -EIO}, {true, -ENOSPC, -ENOSPC}};
	for (const Case &c : cases) {
		bio *b = bio_alloc(GFP_KERNEL, 0);
		b->bi_end_io = note_end;
		if (!c.uptodate)
			b->bi_flags &= ~(1UL << BIO_STATE_UPTODATE);
		bio_endio(b, c.error);
		EXPECT_EQ(seen_error, c.seen);
		EXPECT_EQ(bio_flagged(b, BIO_STATE_UPTODATE), c.seen == 0);
		bio_put(b);
	}
}

// The slot a "bio: create slab <bio-N> at N" line named since the log was cleared, or -1.
int created_slot()
{
	const std::string log = host_log();
	size_t at = log.rfind("bio: create slab <bio-");
	if (at == std::string::npos)
		return -1;
	int name = -1, slot = -2;
	sscanf(log.c_str() + at, "bio: create slab <bio-%d> at %d", &name, &slot);
	return name == slot ? slot : -3;
}

TEST(BioSets, EqualSizesShareASlabUntilTheLastGoes)
{
	block_up();
	host_log_clear();
	bio_set *a = bioset_create(4, 64);
	const int slot = created_slot();
	ASSERT_GE(slot, 0);
	host_log_clear();
	bio_set *b = bioset_create(4, 64);
	EXPECT_EQ(created_slot(), -1) << "shared";
	EXPECT_EQ(a->bio_slab, b->bio_slab);
	bio_set *other = bioset_create(4, 128);
	EXPECT_NE(created_slot(), slot);
	EXPECT_NE(other->bio_slab, a->bio_slab);
	// Bios from a set lie front_pad into their object and go back to its pool.
	bio *x = bio_alloc_bioset(GFP_KERNEL, 2, a);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(x->bi_max_vecs, 4u);
	bio_free(x, a);
	bioset_free(a);
	host_log_clear();
	bio_set *again = bioset_create(4, 64);
	EXPECT_EQ(created_slot(), -1) << "b still holds the slab";
	bioset_free(again);
	bioset_free(b);
	host_log_clear();
	bio_set *reuse = bioset_create(4, 512);
	EXPECT_EQ(created_slot(), slot) << "the freed slot comes back first";
	bioset_free(reuse);
	bioset_free(other);
}

bio *parent_ended;
void note_parent(bio *b, int error)
{
	parent_ended = b;
	seen_error = error;
}

TEST(BioSplit, ThePairEndsTheParentAfterBothHalvesAndTheSplitter)
{
	pages_up();
	struct Case {
		int err1, err2;
		bool second_first;
		int parent_error;
	};
	const Case cases[] = {{0, 0, false, 0}, {-EIO, 0, false, -EIO}, {-EIO, -ENOSPC, false, -ENOSPC},
			      {-EIO, -ENOSPC, true, -EIO}};
	page *pg = alloc_page(GFP_KERNEL);
	for (const Case &c : cases) {
		bio *parent = bio_alloc(GFP_KERNEL, 1);
		parent->bi_sector = 100;
		parent->bi_io_vec[0] = {pg, 4096, 0};
		parent->bi_vcnt = 1;
		parent->bi_size = 4096;
		parent->bi_end_io = note_parent;
		bio_pair *bp = bio_split(parent, 2);
		ASSERT_NE(bp, nullptr);
		EXPECT_EQ(bp->bio1.bi_sector, 100u);
		EXPECT_EQ(bp->bio1.bi_size, 1024u);
		EXPECT_EQ(bp->bio1.bi_io_vec->bv_len, 1024u);
		EXPECT_EQ(bp->bio2.bi_sector, 102u);
		EXPECT_EQ(bp->bio2.bi_size, 3072u);
		EXPECT_EQ(bp->bio2.bi_io_vec->bv_offset, 1024u);
		EXPECT_EQ(bp->bio2.bi_io_vec->bv_len, 3072u);
		parent_ended = nullptr;
		if (c.second_first) {
			bio_endio(&bp->bio2, c.err2);
			bio_endio(&bp->bio1, c.err1);
		} else {
			bio_endio(&bp->bio1, c.err1);
			bio_endio(&bp->bio2, c.err2);
		}
		EXPECT_EQ(parent_ended, nullptr) << "the splitter still holds it";
		bio_pair_release(bp);
		EXPECT_EQ(parent_ended, parent);
		EXPECT_EQ(seen_error, c.parent_error);
		bio_put(parent);
	}
	__free_page(pg);
}

TEST(BioMapping, KernelBuffersMapWholeOrNotAtAll)
{
	pages_up();
	Queue w(idle_fn);
	request_queue *q = w.q;
	q->limits.max_hw_sectors = 8;  // 4 KiB
	page *pages = alloc_pages(GFP_KERNEL, 1);
	char *buf = (char *)page_address(pages);
	struct Case {
		unsigned int offset, len;
		long result;  // 0: mapped
		unsigned short vcnt;
	};
	const Case cases[] = {{0, 4096, 0, 1}, {512, 2048, 0, 1}, {2048, 4608, -EINVAL, 0},
			      {0, 8192, -EINVAL, 0}};
	for (const Case &c : cases) {
		bio *b = bio_map_kern(q, buf + c.offset, c.len, GFP_KERNEL);
		if (c.result) {
			EXPECT_EQ(PTR_ERR(b), c.result) << c.offset << "+" << c.len;
			continue;
		}
		ASSERT_FALSE(IS_ERR(b));
		EXPECT_EQ(b->bi_vcnt, c.vcnt);
		EXPECT_EQ(b->bi_size, c.len);
		EXPECT_EQ(b->bi_io_vec[0].bv_offset, c.offset);
		bio_endio(b, 0);  // the mapping's completion puts it
	}
	__free_pages(pages, 1);
}

TEST(BioMapping, CopiedKernelBuffersGoBothWays)
{
	pages_up();
	Queue w(idle_fn);
	request_queue *q = w.q;
	std::vector<char> data(6000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7);
	// Writing: the bounce pages hold the data at once.
	bio *out = bio_copy_kern(q, data.data(), 6000, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(out));
	ASSERT_EQ(out->bi_vcnt, 2);
	EXPECT_EQ(out->bi_size, 6000u);
	EXPECT_EQ(memcmp(page_address(out->bi_io_vec[0].bv_page), data.data(), 4096), 0);
	EXPECT_EQ(memcmp(page_address(out->bi_io_vec[1].bv_page), data.data() + 4096, 6000 - 4096), 0);
	out->bi_rw |= 1UL << BIO_RW;
	bio_endio(out, 0);
	// Reading: what the device put in the pages lands in the buffer at completion.
	std::vector<char> back(6000, 0);
	bio *in = bio_copy_kern(q, back.data(), 6000, GFP_KERNEL, 1);
	ASSERT_FALSE(IS_ERR(in));
	memcpy(page_address(in->bi_io_vec[0].bv_page), data.data(), 4096);
	memcpy(page_address(in->bi_io_vec[1].bv_page), data.data() + 4096, 6000 - 4096);
	bio_endio(in, 0);
	EXPECT_EQ(back, data);
}

TEST(BioMapping, UserBuffersMustBeAlignedAndNonEmpty)
{
	Queue w(idle_fn);
	request_queue *q = w.q;
	blk_queue_dma_alignment(q, 3);
	struct Case {
		request_queue *q;
		unsigned long base;
		size_t len;
		long result;
	};
	const Case cases[] = {
		{q, 0x10002, 512, -EINVAL},           // not on the queue's alignment
		{nullptr, 0x10004, 512, -EINVAL},     // no queue: 512-byte alignment
		{q, 0x10000, 0, -EINVAL},             // nothing to map
		{q, 0xfffff000, 0x2000, -EINVAL},     // wraps around
	};
	for (const Case &c : cases) {
		sg_iovec iov = {(void __user *)c.base, c.len};
		bio *b = bio_map_user_iov(c.q, nullptr, &iov, 1, 0, GFP_KERNEL);
		EXPECT_EQ(PTR_ERR(b), c.result) << std::hex << c.base;
	}
	sg_iovec wraps = {(void __user *)0xfffff000, 0x2000};
	EXPECT_EQ(PTR_ERR(bio_copy_user_iov(q, nullptr, &wraps, 1, 0, GFP_KERNEL)), -EINVAL);
}

std::atomic<bool> destroyed;
void note_destroyed(bio *b)
{
	destroyed = true;
	kfree(b);
}

// Keeps the system work queue's thread busy until released: what is queued behind it has
// certainly not run, however the host schedules that thread.
std::atomic<bool> queue_released;
void hold_queue(work_struct *)
{
	while (!queue_released)
		std::this_thread::yield();
}

TEST(BioDirtying, PagesReadForAUserAreDirtiedBeforeTheyGo)
{
	pages_up();
	for (bool all_dirty : {false, true}) {
		page *clean = alloc_page(GFP_KERNEL), *dirty = alloc_page(GFP_KERNEL);
		SetPageDirty(dirty);
		if (all_dirty)
			SetPageDirty(clean);
		bio *b = bio_kmalloc(GFP_KERNEL, 2);
		b->bi_destructor = note_destroyed;
		b->bi_io_vec[0] = {clean, 4096, 0};
		b->bi_io_vec[1] = {dirty, 4096, 0};
		b->bi_vcnt = 2;
		for (page *pg : {clean, dirty})
			get_page(pg);  // the references the bio's pages hold
		destroyed = false;
		work_struct hold;
		INIT_WORK(&hold, hold_queue);
		queue_released = false;
		schedule_work(&hold);
		bio_check_pages_dirty(b);
		EXPECT_EQ(page_count(dirty), 1) << "released at once";
		EXPECT_EQ(destroyed, all_dirty) << "with a clean page the bio waits for the work queue";
		queue_released = true;
		flush_scheduled_work();
		EXPECT_TRUE(destroyed);
		EXPECT_TRUE(PageDirty(clean));
		EXPECT_EQ(page_count(clean), 1);
		for (page *pg : {clean, dirty}) {
			ClearPageDirty(pg);
			__free_page(pg);
		}
	}
}

// Bouncing for a queue whose device reaches only the lower two of three pages: the bio handed
// on shares those two and carries a copy of the third (its data already in for a write); at
// completion a read's data lands in the source page, unless the read failed, which leaves the
// source page as it was and passes the error on.
int bounced_source_error;
void bounced_source_done(bio *b, int err)
{
	bounced_source_error = err;
	bio_put(b);
}

TEST(Bounce, OnlyPagesBeyondTheLimitAreCopied)
{
	pages_up();
	Queue w(idle_fn);
	request_queue *q = w.q;
	struct Case {
		int rw;
		int err;  // the device's result
	};
	const Case cases[] = {{WRITE, 0}, {READ, 0}, {READ, -EIO}};
	const unsigned long saved_max_pfn = blk_max_pfn;
	for (const Case &c : cases) {
		page *pages[3];
		for (page *&pg : pages)
			pg = alloc_page(GFP_KERNEL);
		for (int i = 0; i < 2; i++)  // by frame number
			for (int j = 0; j < 2 - i; j++)
				if (page_to_pfn(pages[j]) > page_to_pfn(pages[j + 1])) {
					page *t = pages[j];
					pages[j] = pages[j + 1];
					pages[j + 1] = t;
				}
		page *high = pages[2];
		q->limits.bounce_pfn = page_to_pfn(pages[1]);
		q->bounce_gfp = GFP_NOIO;
		blk_max_pfn = page_to_pfn(high) + 1;
		memset(page_address(high), 'h', PAGE_SIZE);
		// The high page sits between the two low ones.
		bio *src = bio_alloc(GFP_KERNEL, 3);
		for (page *pg : {pages[0], high, pages[1]})
			ASSERT_EQ(bio_add_pc_page(q, src, pg, 1024, 512), 1024);
		src->bi_rw = c.rw == WRITE ? 1UL << BIO_RW : 0;
		src->bi_end_io = bounced_source_done;
		bounced_source_error = 1;

		bio *b = src;
		blk_queue_bounce(q, &b);
		ASSERT_NE(b, src) << c.rw;
		EXPECT_TRUE(bio_flagged(b, BIO_STATE_BOUNCED));
		EXPECT_EQ(b->bi_size, src->bi_size);
		EXPECT_EQ(b->bi_io_vec[0].bv_page, pages[0]);
		EXPECT_EQ(b->bi_io_vec[2].bv_page, pages[1]);
		page *copy = b->bi_io_vec[1].bv_page;
		ASSERT_NE(copy, high);
		EXPECT_EQ(b->bi_io_vec[1].bv_offset, 512u);
		EXPECT_EQ(b->bi_io_vec[1].bv_len, 1024u);
		char *data = (char *)page_address(copy) + 512;
		if (c.rw == WRITE)
			EXPECT_EQ(std::string(data, 1024), std::string(1024, 'h'));
		else
			memset(data, 'd', 1024);  // what the device read
		bio_endio(b, c.err);
		EXPECT_EQ(bounced_source_error, c.err) << c.rw;
		const char expected = c.rw == READ && !c.err ? 'd' : 'h';
		EXPECT_EQ(std::string((char *)page_address(high) + 512, 1024), std::string(1024, expected)) << c.rw;
		for (page *pg : pages)
			__free_page(pg);
	}
	blk_max_pfn = saved_max_pfn;
}

}  // namespace
