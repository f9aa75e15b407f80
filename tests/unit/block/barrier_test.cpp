// Barriers through a queue whose disk holds what it takes until told to finish: each ordering
// mode's sequence of drain, flushes and the write, empty barriers, the mode checks, the flush
// helper, and discards split at the largest bio.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"

#include <quorv/buffer_head.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned char FLUSH_CMD = 0x35;

// The disk: every request it takes stays in flight until the test ends it.
std::vector<request *> taken;
std::vector<std::string> commands;
bool finish_inline;  // end each request as soon as it is taken
void (*on_take)(request *rq);  // a test's look at each request the disk takes

std::string name_of(const request *rq)
{
	if (!blk_fs_request(rq))
		return rq->cmd[0] == FLUSH_CMD ? "F" : "?";
	std::string s = blk_discard_rq(rq) ? "D" : rq_data_dir(rq) == WRITE ? "W" : "R";
	s += std::to_string(blk_rq_pos(rq)) + "+" + std::to_string(blk_rq_sectors(rq));
	if (rq->cmd_flags & REQ_FUA)
		s += "fua";
	return s;
}

void disk_request_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr) {
		commands.push_back(name_of(rq));
		if (on_take)
			on_take(rq);
		if (finish_inline)
			__blk_end_request_all(rq, 0);
		else
			taken.push_back(rq);
	}
}

void build_flush(request_queue *, request *rq)
{
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->cmd[0] = FLUSH_CMD;
	rq->cmd_len = 10;
}

// Ends the oldest request in flight with error, and lets the queue go on.
void finish_oldest(request_queue *q, int error = 0)
{
	ASSERT_FALSE(taken.empty());
	request *rq = taken.front();
	taken.erase(taken.begin());
	spin_lock_irq(q->queue_lock);
	__blk_end_request_all(rq, error);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}

int bio_result;
int bio_ends;
int barrier_ends;
void note_end(bio *b, int error)
{
	bio_result = error;
	bio_ends++;
	if (bio_rw_flagged(b, BIO_RW_BARRIER))
		barrier_ends++;
}

struct OrderedDisk {
	explicit OrderedDisk(unsigned int mode) : w(disk_request_fn), d(w.q)
	{
		taken.clear();
		commands.clear();
		finish_inline = false;
		bio_ends = 0;
		barrier_ends = 0;
		bio_result = 1;
		EXPECT_EQ(blk_queue_ordered(w.q, mode, build_flush), 0);
	}
	~OrderedDisk()
	{
		while (!taken.empty())
			finish_oldest(w.q);
		for (bio *b : bios)
			bio_put(b);
	}
	// Submits a bio (barrier or not) and unplugs the queue at once.
	void submit(int rw, sector_t sector, unsigned int bytes)
	{
		bio *b = bare_bio(&d.bdev, rw | (1 << BIO_RW_UNPLUG), sector, bytes, note_end);
		bios.push_back(b);
		generic_make_request(b);
	}
	std::string sent() const
	{
		std::string s;
		for (const std::string &c : commands)
			s += (s.empty() ? "" : " ") + c;
		return s;
	}
	Queue w;
	Disk d;
	std::vector<bio *> bios;
};

// One write in flight, then a barrier write of sector 0: what the disk gets before and after
// each of its requests ends, and when the barrier's bio ends.
TEST(Barrier, EachModeOrdersItsSteps)
{
	struct Case {
		const char *what;
		unsigned int mode;
		std::vector<std::string> sent_after;  // after the barrier, then after each end
	};
	const Case cases[] = {
		{"drain", QUEUE_ORDERED_DRAIN, {"W100+8", "W100+8 W0+8", "W100+8 W0+8"}},
		{"drain and flush", QUEUE_ORDERED_DRAIN_FLUSH,
		 {"W100+8", "W100+8 F", "W100+8 F W0+8", "W100+8 F W0+8 F", "W100+8 F W0+8 F"}},
		{"drain and forced unit access", QUEUE_ORDERED_DRAIN_FUA,
		 {"W100+8", "W100+8 F", "W100+8 F W0+8fua", "W100+8 F W0+8fua"}},
		{"tag", QUEUE_ORDERED_TAG, {"W100+8 W0+8", "W100+8 W0+8", "W100+8 W0+8"}},
		{"tag and flush", QUEUE_ORDERED_TAG_FLUSH,
		 {"W100+8 F W0+8 F", "W100+8 F W0+8 F", "W100+8 F W0+8 F", "W100+8 F W0+8 F", "W100+8 F W0+8 F"}},
		{"tag and forced unit access", QUEUE_ORDERED_TAG_FUA,
		 {"W100+8 F W0+8fua", "W100+8 F W0+8fua", "W100+8 F W0+8fua", "W100+8 F W0+8fua"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		OrderedDisk o(c.mode);
		o.submit(WRITE, 100, 4096);
		o.submit(DIR_WRITE_BARRIER, 0, 4096);
		EXPECT_EQ(o.sent(), c.sent_after[0]);
		for (size_t i = 1; i < c.sent_after.size(); i++) {
			EXPECT_EQ(barrier_ends, 0) << "the barrier ended before its last step";
			finish_oldest(o.w.q);
			EXPECT_EQ(o.sent(), c.sent_after[i]) << "after end " << i;
		}
		EXPECT_EQ(bio_ends, 2);
		EXPECT_EQ(bio_result, 0);
		EXPECT_EQ(o.w.q->ordseq, 0u);
	}
}

TEST(Barrier, EmptyBarriersIssueOnlyWhatTheModeNeeds)
{
	struct Case {
		const char *what;
		unsigned int mode;
		std::string sent_first;  // after the barrier, with a write in flight
		std::string sent_last;   // once everything ended
	};
	const Case cases[] = {
		{"tag and flush: the pre-flush alone, without draining", QUEUE_ORDERED_TAG_FLUSH, "W100+8 F", "W100+8 F"},
		{"tag: a drain with no command", QUEUE_ORDERED_TAG, "W100+8", "W100+8"},
		{"drain and flush: a flush after the drain", QUEUE_ORDERED_DRAIN_FLUSH, "W100+8", "W100+8 F"},
		{"drain: nothing but the drain", QUEUE_ORDERED_DRAIN, "W100+8", "W100+8"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		OrderedDisk o(c.mode);
		o.submit(WRITE, 100, 4096);
		o.submit(DIR_WRITE_BARRIER, 0, 0);
		EXPECT_EQ(o.sent(), c.sent_first);
		EXPECT_EQ(bio_ends, 0);
		while (!o.sent().empty() && !taken.empty())
			finish_oldest(o.w.q);
		EXPECT_EQ(o.sent(), c.sent_last);
		EXPECT_EQ(bio_ends, 2);
		EXPECT_EQ(bio_result, 0);
	}
}

TEST(Barrier, AStepsErrorEndsTheBarrierAndLaterWritesWait)
{
	OrderedDisk o(QUEUE_ORDERED_DRAIN_FLUSH);
	o.submit(DIR_WRITE_BARRIER, 0, 4096);
	o.submit(WRITE, 200, 4096);  // after the barrier: held until the sequence is done
	EXPECT_EQ(o.sent(), "F");
	finish_oldest(o.w.q, -EIO);
	EXPECT_EQ(o.sent(), "F W0+8");
	finish_oldest(o.w.q);
	EXPECT_EQ(o.sent(), "F W0+8 F");
	finish_oldest(o.w.q);
	EXPECT_EQ(bio_ends, 1);
	EXPECT_EQ(bio_result, -EIO);  // the pre-flush's error
	EXPECT_EQ(o.sent(), "F W0+8 F W200+8");
}

TEST(Barrier, ModesAreCheckedAndNothingChangesOnARefusal)
{
	Queue w(disk_request_fn);
	struct Case {
		unsigned int mode;
		prepare_flush_fn *fn;
		int ret;
		const char *logged;
	} cases[] = {
		{0x71, nullptr, -EINVAL, "blk_queue_ordered: prepare_flush_fn required"},
		{0x30, build_flush, -EINVAL, "blk_queue_ordered: bad value 48"},
		{0x23, build_flush, -EINVAL, "blk_queue_ordered: bad value 35"},
		{QUEUE_ORDERED_DRAIN, nullptr, 0, nullptr},
		{QUEUE_ORDERED_TAG_FUA, build_flush, 0, nullptr},
	};
	unsigned int now = w.q->next_ordered;
	for (const Case &c : cases) {
		host_log_clear();
		EXPECT_EQ(blk_queue_ordered(w.q, c.mode, c.fn), c.ret) << c.mode;
		if (c.logged) {
			EXPECT_NE(host_log().find(c.logged), std::string::npos) << host_log();
			EXPECT_EQ(w.q->next_ordered, now);
		} else {
			now = c.mode;
			EXPECT_EQ(w.q->next_ordered, c.mode);
			EXPECT_EQ(w.q->ordered, c.mode);
		}
	}
}

TEST(Barrier, FlushHelperAnswersByTheQueuesMode)
{
	for (unsigned int mode : {QUEUE_ORDERED_NONE, QUEUE_ORDERED_DRAIN_FLUSH}) {
		OrderedDisk o(mode);
		finish_inline = true;
		sector_t where = 99;
		EXPECT_EQ(blkdev_issue_flush(&o.d.bdev, &where), mode ? 0 : -EOPNOTSUPP);
		EXPECT_EQ(o.sent(), mode ? "F" : "");
		EXPECT_EQ(where, 0u);
	}
	block_device nodisk{};
	EXPECT_EQ(blkdev_issue_flush(&nodisk, nullptr), -ENXIO);
}

// The flush helper's bio, seen through the barrier it rides in, is freed once the helper returns.
bio_destructor_t *flush_bio_free;
int flush_bios_freed;
void count_flush_bio_free(bio *b)
{
	flush_bios_freed++;
	flush_bio_free(b);
}

TEST(Barrier, FlushHelperFreesItsBio)
{
	OrderedDisk o(QUEUE_ORDERED_DRAIN_FLUSH);
	finish_inline = true;
	flush_bios_freed = 0;
	on_take = [](request *rq) {
		bio *b = rq->q->orig_bar_rq->bio;
		if (b->bi_destructor != count_flush_bio_free) {
			flush_bio_free = b->bi_destructor;
			b->bi_destructor = count_flush_bio_free;
		}
	};
	EXPECT_EQ(blkdev_issue_flush(&o.d.bdev, nullptr), 0);
	on_take = nullptr;
	EXPECT_EQ(o.sent(), "F");
	EXPECT_EQ(flush_bios_freed, 1);
}

TEST(Discard, RangesSplitAtTheLargestBioAndNeedTheQueuesConsent)
{
	pages_up();
	OrderedDisk o(QUEUE_ORDERED_NONE);
	finish_inline = true;
	o.d.disk->part0.nr_sects = 1 << 24;
	// A queue that is never plugged: the waiting submitter has no unplug timer here.
	queue_flag_set_unlocked(QF_SOLID_STATE, o.w.q);
	queue_flag_set_unlocked(QF_DEVICE_QUEUEING, o.w.q);
	EXPECT_EQ(blkdev_issue_discard(&o.d.bdev, 0, 16, GFP_KERNEL, DISCARD_OPT_WAIT), -EOPNOTSUPP);
	queue_flag_set_unlocked(QF_CAN_DISCARD, o.w.q);
	blk_queue_max_discard_sectors(o.w.q, 0);
	EXPECT_EQ(blkdev_issue_discard(&o.d.bdev, 0, 16, GFP_KERNEL, DISCARD_OPT_WAIT), -EOPNOTSUPP)
		<< "no size declared";
	blk_queue_max_discard_sectors(o.w.q, 0xFFFFFFFF);
	EXPECT_EQ(blkdev_issue_discard(&o.d.bdev, 8, 0x800000, GFP_KERNEL, DISCARD_OPT_WAIT), 0);
	EXPECT_EQ(o.sent(), "D8+8388607 D8388615+1");
	commands.clear();
	blk_queue_max_discard_sectors(o.w.q, 1000);
	EXPECT_EQ(blkdev_issue_discard(&o.d.bdev, 0, 2500, GFP_KERNEL, 0), 0);
	EXPECT_EQ(o.sent(), "D0+1000 D1000+1000 D2000+500");
}

}  // namespace
