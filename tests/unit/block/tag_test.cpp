// Tagged queues: the tags kept for synchronous requests, the depth limit, shrinking and growing
// a map (shared or not), release on completion and invalidation.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"

#include <quorv/elevator.h>
#include <quorv/errno.h>

#include <algorithm>
#include <vector>

namespace {

void idle_request_fn(request_queue *) {}

struct TaggedQueue {
	explicit TaggedQueue(int depth, blk_queue_tag *shared = nullptr) : w(idle_request_fn)
	{
		EXPECT_EQ(blk_queue_init_tags(w.q, depth, shared), 0);
	}
	~TaggedQueue()
	{
		spin_lock_irq(w.q->queue_lock);
		for (request *rq : all) {
			if (blk_rq_tagged(rq))
				__blk_end_request_all(rq, 0);
			else if (!list_empty(&rq->queuelist)) {
				blk_start_request(rq);
				__blk_end_request_all(rq, 0);
			}
		}
		spin_unlock_irq(w.q->queue_lock);
	}
	// A started request of the kind asked for: its tag, or -1 when none was free.
	int start(bool sync)
	{
		request *rq = blk_get_request(w.q, sync ? READ : WRITE, GFP_KERNEL);
		rq->cmd_type = REQ_TYPE_FS;
		all.push_back(rq);
		spin_lock_irq(w.q->queue_lock);
		__elv_add_request(w.q, rq, ELV_INSERT_AT_TAIL, 0);
		int ret = blk_queue_start_tag(w.q, rq);
		spin_unlock_irq(w.q->queue_lock);
		return ret ? -1 : rq->tag;
	}
	void end(int tag)
	{
		spin_lock_irq(w.q->queue_lock);
		request *rq = blk_queue_find_tag(w.q, tag);
		ASSERT_NE(rq, nullptr);
		__blk_end_request_all(rq, 0);
		spin_unlock_irq(w.q->queue_lock);
		all.erase(std::find(all.begin(), all.end(), rq));
	}
	Queue w;
	std::vector<request *> all;
};

TEST(Tags, TheLastTwoAreKeptForSynchronousRequests)
{
	struct Case {
		int depth, async;       // asynchronous requests started first
		int async_tags;         // how many of them got a tag
		int sync_tag;           // the tag a synchronous request gets next
	} cases[] = {
		{32, 31, 30, 30},
		{2, 2, 1, 1},
		{1, 1, 1, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.depth);
		TaggedQueue t(c.depth);
		int tagged = 0;
		for (int i = 0; i < c.async; i++) {
			int tag = t.start(false);
			if (tag >= 0) {
				EXPECT_EQ(tag, tagged);  // the lowest free one
				tagged++;
			}
		}
		EXPECT_EQ(tagged, c.async_tags);
		EXPECT_EQ(t.start(true), c.sync_tag);
	}
}

TEST(Tags, EndingReleasesTheTagForTheNext)
{
	TaggedQueue t(4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(t.start(true), i);
	EXPECT_EQ(t.start(true), -1);
	t.end(1);
	EXPECT_EQ(blk_queue_find_tag(t.w.q, 1), nullptr);
	EXPECT_EQ(t.start(true), 1);
}

// A driver that sends a started request again as a special one gets its tag back at once.
TEST(Tags, InsertingATaggedRequestReleasesItsTag)
{
	TaggedQueue t(2);
	ASSERT_EQ(t.start(true), 0);
	request *rq = blk_queue_find_tag(t.w.q, 0);
	ASSERT_NE(rq, nullptr);
	int data;
	blk_insert_request(t.w.q, rq, 1, &data);
	EXPECT_FALSE(blk_rq_tagged(rq));
	EXPECT_EQ(rq->tag, -1);
	EXPECT_EQ(blk_queue_find_tag(t.w.q, 0), nullptr);
	EXPECT_TRUE(list_empty(&t.w.q->tag_busy_list));
	EXPECT_EQ(rq->cmd_type, REQ_TYPE_SPECIAL);
	EXPECT_EQ(rq->special, &data);
	EXPECT_EQ(list_first_entry(&t.w.q->queue_head, request, queuelist), rq);
	EXPECT_EQ(t.start(true), 0);
}

TEST(Tags, DepthIsLimitedByTheQueuesRequests)
{
	Queue w(idle_request_fn);
	host_log_clear();
	ASSERT_EQ(blk_queue_init_tags(w.q, 300, nullptr), 0);
	EXPECT_EQ(w.q->queue_tags->max_depth, 256);
	EXPECT_NE(host_log().find("init_tag_map: adjusted depth to 256"), std::string::npos);
	EXPECT_TRUE(queue_flag_is_set(w.q, QF_TAGGED));
}

TEST(Tags, ShrinkingKeepsTheArraysAndTheTagsAboveWork)
{
	TaggedQueue t(32);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(t.start(true), i);
	EXPECT_EQ(blk_queue_resize_tags(t.w.q, 8), 0);
	EXPECT_EQ(t.w.q->queue_tags->real_max_depth, 32);
	t.end(15);  // above the new depth, below the arrays' size
	EXPECT_EQ(t.start(true), -1);
	EXPECT_EQ(blk_queue_resize_tags(t.w.q, 64), 0);
	EXPECT_EQ(t.w.q->queue_tags->real_max_depth, 64);
	EXPECT_NE(blk_queue_find_tag(t.w.q, 19), nullptr);  // kept across the growth
	EXPECT_EQ(t.start(true), 15);
	EXPECT_EQ(t.start(true), 20);
}

TEST(Tags, ASharedMapGrowsOnlyWhenItIsNotShared)
{
	blk_queue_tag *shared = blk_init_tags(4);
	ASSERT_NE(shared, nullptr);
	{
		TaggedQueue a(4, shared), b(4, shared);
		EXPECT_EQ(a.start(true), 0);
		EXPECT_EQ(b.start(true), 1);  // one map: the tags are the adapter's
		EXPECT_EQ(blk_queue_resize_tags(a.w.q, 8), -EBUSY);
		EXPECT_EQ(blk_queue_resize_tags(a.w.q, 2), 0);
		EXPECT_EQ(b.start(true), -1);
	}
	blk_free_tags(shared);
	Queue none(idle_request_fn);
	EXPECT_EQ(blk_queue_resize_tags(none.q, 8), -ENXIO);
}

TEST(Tags, InvalidationPutsEveryStartedRequestBack)
{
	TaggedQueue t(8);
	for (int i = 0; i < 3; i++)
		t.start(i != 1);
	spin_lock_irq(t.w.q->queue_lock);
	blk_queue_invalidate_tags(t.w.q);
	spin_unlock_irq(t.w.q->queue_lock);
	EXPECT_TRUE(list_empty(&t.w.q->tag_busy_list));
	int back = 0;
	for (request *rq : t.all) {
		EXPECT_FALSE(blk_rq_tagged(rq));
		EXPECT_EQ(rq->tag, -1);
		EXPECT_FALSE(blk_rq_started(rq));
		back += !list_empty(&rq->queuelist);
	}
	EXPECT_EQ(back, 3);
	EXPECT_EQ(t.w.q->in_flight[0] + t.w.q->in_flight[1], 0u);
	EXPECT_EQ(t.start(true), 0);  // every tag free again
}

}  // namespace
