// The anticipatory scheduler on a host queue: after a reader's request completes, the disk
// waits for that reader's next request instead of serving another process far away, unless
// anticipation is off; the reader's next request ends the wait at once, and the timer ends it
// when the reader thinks too long.
#include <gtest/gtest.h>

#include "sched_world.h"

#include <quorv/elevator.h>
#include <quorv/ioprio.h>
#include <quorv/jiffies.h>
#include <quorv/sysfs.h>

#include <string>
#include <vector>

namespace {

void as_up()
{
	block_up();
	static const bool up = [] {
		as_init();
		return true;
	}();
	(void)up;
}

// Writes a tunable through the scheduler's attribute table, as its sysfs file does.
void set_tunable(request_queue *q, const char *name, const char *value)
{
	elevator_queue *e = q->elevator;
	for (elv_fs_entry *a = e->elevator_type->elevator_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			a->store(e, value, strlen(value));
}

// A reader R whose read at 0 completed, and another process O with a read far away queued
// meanwhile; what the disk takes next, and when.
TEST(AsAnticipation, WaitsForTheReaderUnlessOff)
{
	as_up();
	struct Case {
		const char *antic_expire;  // milliseconds
		bool other_at_once;
	};
	const Case cases[] = {{"4", false}, {"0", true}};
	for (const Case &c : cases) {
		SchedWorld w("anticipatory");
		set_tunable(w.q, "antic_expire", c.antic_expire);
		w.driver.depth = 1;
		io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4), *o = w.procs.make(IOPRIO_CLASS_BE, 4);
		w.submit(r, READ, 0);
		w.submit(o, READ, 500000);
		w.end_first();
		EXPECT_EQ(w.driver.fetched.size(), c.other_at_once ? 2u : 1u) << c.antic_expire;
		// The wait is short: the timer hands the disk on.
		advance(2);
		flush_workqueue(kblockd_workqueue);
		ASSERT_EQ(w.driver.fetched.size(), 2u) << c.antic_expire;
		EXPECT_EQ(w.driver.fetched[1], 500000u) << c.antic_expire;
	}
}

TEST(AsAnticipation, ReadersNextRequestEndsTheWaitAtOnce)
{
	as_up();
	SchedWorld w("anticipatory");
	w.driver.depth = 1;
	io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4), *o = w.procs.make(IOPRIO_CLASS_BE, 4);
	w.submit(r, READ, 0);
	w.submit(o, READ, 500000);
	w.end_first();
	ASSERT_EQ(w.driver.fetched.size(), 1u);
	w.submit(r, READ, 8);
	flush_workqueue(kblockd_workqueue);
	ASSERT_EQ(w.driver.fetched.size(), 2u);
	EXPECT_EQ(w.driver.fetched[1], 8u);
	EXPECT_EQ(w.driver.fetched_by[1], r);
}

// Write batches of a reader and a writer, on a disk where a read takes 10 jiffies and a write
// none, except the first slow writes after the very first write, which take 100 each (over
// three times "write_batch_expire"). A batch that fast doubles the next one's length in
// requests; one that slow halves it, never below one.
TEST(AsWriteBatches, ASlowBatchHalvesTheNextNeverBelowOne)
{
	as_up();
	struct Case {
		unsigned long slow;
		std::vector<size_t> write_runs;  // lengths of the first write batches
	};
	const Case cases[] = {
		{0, {1, 6, 12}},
		{1, {1, 1, 3, 6}},  // the slow batch was of 6: the next is of 3
		{4, {1, 1, 1, 1, 1, 1, 2, 4}},  // 6, 3, 1, then held at 1 and doubled again
	};
	for (const Case &c : cases) {
		SchedWorld w("anticipatory");
		set_tunable(w.q, "antic_expire", "0");
		set_tunable(w.q, "read_batch_expire", "40");  // short read batches
		w.driver.depth = 1;
		io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4), *o = w.procs.make(IOPRIO_CLASS_BE, 4);
		constexpr sector_t writes_at = 1000000;
		// Gaps between the requests keep them from merging.
		for (sector_t i = 0; i < 90; i++) {
			if (i < 30)
				w.submit(o, WRITE, writes_at + 16 * i);
			w.submit(r, READ, 16 * i);
		}
		std::vector<size_t> runs;
		bool last_write = false;
		while (!w.driver.in_flight.empty()) {
			request *rq = w.driver.in_flight.front();
			const bool write = rq_data_dir(rq) == WRITE;
			const sector_t index = (blk_rq_pos(rq) - writes_at) / 16;
			if (write && !last_write)
				runs.push_back(0);
			if (write)
				runs.back()++;
			last_write = write;
			advance(!write ? 10 : index >= 1 && index <= c.slow ? 100 : 0);
			w.end_first();
		}
		runs.resize(c.write_runs.size());
		EXPECT_EQ(runs, c.write_runs) << "slow " << c.slow;
	}
}

TEST(AsTunables, EstimatesStartAtZero)
{
	as_up();
	SchedWorld w("anticipatory");
	elevator_queue *e = w.q->elevator;
	char page[512];
	ssize_t n = e->elevator_type->elevator_attrs[0].show(e, page);
	EXPECT_EQ(std::string(page, n > 0 ? (size_t)n : 0),
		  "0 % exit probability\n"
		  "0 % probability of exiting without a cooperating process submitting IO\n"
		  "0 ms new thinktime\n"
		  "0 sectors new seek distance\n");
}

}  // namespace
