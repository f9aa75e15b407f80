// The fair-queueing scheduler on a host queue: which queue the disk goes to next when another
// process's request arrives, how many requests an async queue sends before it gives way, when
// a reader keeps its idle window, when idling ends early, cooperating readers sharing a queue
// and parting again, and groups of different weights sharing a disk.
#include <gtest/gtest.h>

#include "../../../block/cfq.h"
#include "sched_world.h"
#include "host_kernel.h"

#include <quorv/blk-cgroup.h>
#include <quorv/cgroup.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <quorv/ioprio.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <vector>

namespace {

struct CfqWorld : SchedWorld {
	CfqWorld() : SchedWorld("cfq"), cfqd((cfq_data *)data) {}
	cfq_queue *sync_queue(io_context *ioc)
	{
		return container_of(ioc->cic_list.first, cfq_io_context, cic_list)->cfqq[1];
	}
	cfq_data *cfqd;
};

void cfq_up()
{
	block_up();
	static const bool up = [] {
		idr_init_cache();
		cgroup_init();
		cfq_init();
		return true;
	}();
	(void)up;
}

TEST(CfqSlice, LengthFollowsTheLevel)
{
	cfq_up();
	CfqWorld w;
	struct Case {
		bool sync;
		unsigned short level;
		int slice;
	};
	const Case cases[] = {{true, 0, 45}, {true, 4, 25}, {true, 7, 10}, {false, 0, 18}, {false, 4, 10}, {false, 7, 4}};
	for (const Case &c : cases)
		EXPECT_EQ(cfq_prio_slice(w.cfqd, c.sync, c.level), c.slice) << c.sync << " " << c.level;
}

// One process on two disks: its context keeps a record for each scheduler instance, found by
// the instance through the context's tree whatever the last one used was, never made twice.
TEST(CfqContexts, EachInstanceFindsItsOwnRecordThroughTheTree)
{
	cfq_up();
	Processes procs;
	io_context *ioc = procs.make(IOPRIO_CLASS_BE, 4);
	CfqWorld a, b;
	a.driver.instant = b.driver.instant = true;
	auto records = [&] {
		int n = 0;
		for (hlist_node *p = ioc->cic_list.first; p; p = p->next)
			n++;
		return n;
	};
	auto record_of = [&](CfqWorld &w) {
		return (cfq_io_context *)radix_tree_lookup(&ioc->radix_root, (unsigned long)w.cfqd);
	};
	a.submit(ioc, READ, 0);
	b.submit(ioc, READ, 0);
	cfq_io_context *ca = record_of(a), *cb = record_of(b);
	ASSERT_NE(ca, nullptr);
	ASSERT_NE(cb, nullptr);
	EXPECT_NE(ca, cb);
	EXPECT_EQ(ca->key, a.cfqd);
	EXPECT_EQ(cb->key, b.cfqd);
	EXPECT_EQ(ca->ioc, ioc);
	EXPECT_EQ(ioc->ioc_data, cb);
	EXPECT_EQ(records(), 2);
	a.submit(ioc, READ, 8);
	EXPECT_EQ(records(), 2);
	EXPECT_EQ(ioc->ioc_data, ca);
	EXPECT_EQ(record_of(a), ca);
}

// A process A holds the disk (one request in the driver, one more queued); B's request arrives.
// When A's request ends, the disk goes to B only if B preempted A.
TEST(CfqPreemption, ArrivingRequestTakesTheDiskOrWaits)
{
	cfq_up();
	struct Case {
		const char *what;
		int a_class, a_rw, b_class, b_rw;
		bool b_next;
	};
	const Case cases[] = {
		{"async write under sync reader", IOPRIO_CLASS_BE, READ, IOPRIO_CLASS_BE, WRITE, false},
		{"real-time over best effort", IOPRIO_CLASS_BE, READ, IOPRIO_CLASS_RT, READ, true},
		{"best effort under real-time", IOPRIO_CLASS_RT, READ, IOPRIO_CLASS_BE, READ, false},
		{"anything over idle", IOPRIO_CLASS_IDLE, READ, IOPRIO_CLASS_BE, READ, true},
		{"idle never preempts", IOPRIO_CLASS_BE, READ, IOPRIO_CLASS_IDLE, READ, false},
		{"far reader waits its turn", IOPRIO_CLASS_BE, READ, IOPRIO_CLASS_BE, READ, false},
	};
	for (const Case &c : cases) {
		CfqWorld w;
		w.driver.depth = 1;
		io_context *a = w.procs.make(c.a_class, 4), *b = w.procs.make(c.b_class, 4);
		w.submit(a, c.a_rw, 0, 4096, false);
		w.submit(a, c.a_rw, 1000);
		ASSERT_EQ(w.driver.fetched, std::vector<sector_t>{0}) << c.what;
		w.submit(b, c.b_rw, 500000);
		w.end_first();
		ASSERT_EQ(w.driver.fetched.size(), 2u) << c.what;
		EXPECT_EQ(w.driver.fetched[1], c.b_next ? 500000u : 1000u) << c.what;
	}
}

// Two async writers of different levels with requests queued: the first sends
// 2 x slice_async_rq x (8 - level) requests and gives way when the other is busy.
TEST(CfqAsync, WriterGivesWayAfterItsLevelsBudget)
{
	cfq_up();
	struct Case {
		int first_level, second_level;
		size_t first_run, second_run;
	};
	// With time standing still a queue's new key is its group's offset for its level, smaller
	// for a longer slice: a writer at level 0 comes back before one at level 4 (and then sends
	// all it has), one at level 4 before one at level 7.
	const Case cases[] = {{4, 0, 16, 40}, {7, 4, 4, 40}, {0, 4, 32, 16}};
	for (const Case &c : cases) {
		CfqWorld w;
		w.driver.instant = true;
		io_context *first = w.procs.make(IOPRIO_CLASS_BE, c.first_level);
		io_context *second = w.procs.make(IOPRIO_CLASS_BE, c.second_level);
		w.stop();
		for (sector_t i = 0; i < 40; i++)
			w.submit(first, WRITE, i * 100, 4096, false);
		for (sector_t i = 0; i < 40; i++)
			w.submit(second, WRITE, 100000 + i * 100, 4096, false);
		w.start();
		ASSERT_EQ(w.driver.fetched_by.size(), 80u);
		std::vector<size_t> runs;
		for (size_t i = 0; i < w.driver.fetched_by.size(); i++) {
			if (!i || w.driver.fetched_by[i] != w.driver.fetched_by[i - 1])
				runs.push_back(0);
			runs.back()++;
		}
		ASSERT_GE(runs.size(), 2u);
		EXPECT_EQ(w.driver.fetched_by[0], first);
		EXPECT_EQ(runs[0], c.first_run) << c.first_level << " " << c.second_level;
		EXPECT_EQ(runs[1], c.second_run) << c.first_level << " " << c.second_level;
	}
}

// A reader's idle window after each of its requests: kept while it asks again within
// slice_idle (2 jiffies) and reads nearby, lost once its history counts (third request) if it
// thinks longer or seeks far.
TEST(CfqIdleWindow, FollowsThinkTimeAndSeeksOnceHistoryCounts)
{
	cfq_up();
	struct Case {
		unsigned long think;
		sector_t stride;
		std::vector<bool> idle;
	};
	const Case cases[] = {
		{0, 8, {true, true, true, true}},
		{2, 8, {true, true, true, true}},
		{3, 8, {true, true, false, false}},
		{5, 8, {true, true, false, false}},
		{0, 100000, {true, true, false, false}},
	};
	for (const Case &c : cases) {
		CfqWorld w;
		io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4);
		std::vector<bool> idle;
		for (size_t i = 0; i < c.idle.size(); i++) {
			w.submit(r, READ, i * c.stride);
			idle.push_back(cfqq_flag(w.sync_queue(r), CFQ_CFQQ_FLAG_idle_window));
			ASSERT_EQ(w.driver.in_flight.size(), 1u) << c.think << " " << c.stride << " " << i;
			w.end_first();
			advance(c.think);
			flush_workqueue(kblockd_workqueue);
		}
		EXPECT_EQ(idle, c.idle) << c.think << " " << c.stride;
	}
}

// The disk idles for a reader whose queue ran dry; its next request goes out at once if it is
// larger than a page or other queues wait, else when the idle timer fires.
TEST(CfqIdleWindow, BigRequestOrWaitingQueuesEndIdlingAtOnce)
{
	cfq_up();
	struct Case {
		unsigned int bytes;
		bool other_waiting;
		bool at_once;
	};
	const Case cases[] = {{8192, false, true}, {4096, false, false}, {4096, true, true}};
	for (const Case &c : cases) {
		CfqWorld w;
		io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4), *o = w.procs.make(IOPRIO_CLASS_BE, 4);
		w.submit(r, READ, 0);
		w.end_first();
		ASSERT_TRUE(cfqq_flag(w.sync_queue(r), CFQ_CFQQ_FLAG_wait_request));
		if (c.other_waiting) {
			w.submit(o, READ, 900000, 4096, false);  // far: no preemption
			ASSERT_EQ(w.driver.fetched.size(), 1u);
		}
		w.submit(r, READ, 8, c.bytes, false);
		EXPECT_EQ(w.driver.fetched.size(), c.at_once ? 2u : 1u) << c.bytes << " " << c.other_waiting;
		advance(w.cfqd->cfq_slice_idle);
		flush_workqueue(kblockd_workqueue);
		EXPECT_GE(w.driver.fetched.size(), 2u) << c.bytes << " " << c.other_waiting;
		EXPECT_EQ(w.driver.fetched[1], 8u);
	}
}

// A reader's queue ran dry and another process's far read arrives: the disk waits for the
// reader while "slice_idle" allows it, and with "slice_idle" at 0 never does.
TEST(CfqIdleWindow, SliceIdleZeroNeverWaits)
{
	cfq_up();
	struct Case {
		const char *slice_idle;  // milliseconds, written to the file
		bool other_at_once;
	};
	const Case cases[] = {{"8", false}, {"0", true}};
	for (const Case &c : cases) {
		CfqWorld w;
		elevator_queue *e = w.q->elevator;
		for (elv_fs_entry *a = e->elevator_type->elevator_attrs; a->attr.name; a++)
			if (!strcmp(a->attr.name, "slice_idle"))
				a->store(e, c.slice_idle, strlen(c.slice_idle));
		io_context *r = w.procs.make(IOPRIO_CLASS_BE, 4), *o = w.procs.make(IOPRIO_CLASS_BE, 4);
		w.submit(r, READ, 0);
		w.end_first();
		EXPECT_EQ(cfqq_flag(w.sync_queue(r), CFQ_CFQQ_FLAG_wait_request), !c.other_at_once) << c.slice_idle;
		w.submit(o, READ, 900000);
		EXPECT_EQ(w.driver.fetched.size(), c.other_at_once ? 2u : 1u) << c.slice_idle;
		advance(2);
		flush_workqueue(kblockd_workqueue);
		ASSERT_EQ(w.driver.fetched.size(), 2u) << c.slice_idle;
		EXPECT_EQ(w.driver.fetched[1], 900000u) << c.slice_idle;
	}
}

// Two processes reading interleaved adjacent blocks end up in one shared queue; once that
// queue seeks far it is split at the processes' next requests.
TEST(CfqCooperators, InterleavedReadersShareAQueueAndPartWhenSeeky)
{
	cfq_up();
	CfqWorld w;
	w.driver.depth = 1;
	io_context *a = w.procs.make(IOPRIO_CLASS_BE, 4), *b = w.procs.make(IOPRIO_CLASS_BE, 4);
	sector_t pos = 0;
	for (int round = 0; round < 3; round++) {
		w.submit(a, READ, pos);
		w.submit(b, READ, pos + 8);
		w.end_first();
		w.end_first();
		pos += 16;
	}
	ASSERT_EQ(w.sync_queue(a), w.sync_queue(b));
	EXPECT_TRUE(cfqq_flag(w.sync_queue(a), CFQ_CFQQ_FLAG_coop));

	for (int round = 0; round < 6; round++) {
		w.submit(a, READ, 100000 + (sector_t)round * 150000);
		w.end_first();
		advance(w.cfqd->cfq_slice_idle);
		flush_workqueue(kblockd_workqueue);
		w.submit(b, READ, 50000 + (sector_t)round * 130000);
		w.end_first();
		advance(w.cfqd->cfq_slice_idle);
		flush_workqueue(kblockd_workqueue);
	}
	ASSERT_NE(w.sync_queue(a), w.sync_queue(b));
	EXPECT_FALSE(cfqq_flag(w.sync_queue(a), CFQ_CFQQ_FLAG_coop));
	EXPECT_FALSE(cfqq_flag(w.sync_queue(b), CFQ_CFQQ_FLAG_coop));
}

// A task holding a super block's lock is lifted to best effort at no lower than the normal
// level while it holds it, so that the section ends soon; then its queue gets its own back.
TEST(CfqBoost, HolderOfASuperBlockLockIsLiftedUntilItUnlocks)
{
	cfq_up();
	CfqWorld w;
	io_context *idle = w.procs.make(IOPRIO_CLASS_IDLE, 7);
	w.submit(idle, READ, 0);
	cfq_queue *cfqq = w.sync_queue(idle);
	ASSERT_NE(cfqq, nullptr);
	ASSERT_EQ(cfqq->ioprio_class, IOPRIO_CLASS_IDLE);
	super_block sb{};
	mutex_init(&sb.s_lock);
	lock_super(&sb);
	w.submit(idle, READ, 64);
	EXPECT_EQ(cfqq->ioprio_class, IOPRIO_CLASS_BE);
	EXPECT_EQ(cfqq->ioprio, IOPRIO_NORM);
	unlock_super(&sb);
	w.submit(idle, READ, 128);
	EXPECT_EQ(cfqq->ioprio_class, IOPRIO_CLASS_IDLE);
	EXPECT_EQ(cfqq->ioprio, 7);
}

// Two control groups of weights 100 and 1000, a reader in each: the group tree charges each
// group its disk time scaled by 500 / weight, so the heavier group gets the disk far more.
TEST(CfqGroups, HeavierGroupGetsMoreDiskTime)
{
	cfq_up();
	// Two containers' control groups, made and weighed as the container code does it.
	ve_struct ves[2]{};
	const unsigned int weights[2] = {100, 1000};
	blkio_cgroup *blkcgs[2];
	for (int g = 0; g < 2; g++) {
		ASSERT_EQ(init_ve_cgroups(&ves[g]), 0);
		ASSERT_EQ(blkiocg_set_weight(ves[g].ve_cgroup, weights[g]), 0);
		blkcgs[g] = cgroup_to_blkio_cgroup(ves[g].ve_cgroup);
	}
	std::vector<unsigned long> time(2), sectors(2);
	{
		CfqWorld w;
		w.driver.instant = true;
		w.driver.tick = 1;
		w.cfqd->cfq_group_isolation = 1;
		io_context *readers[2] = {w.procs.make(IOPRIO_CLASS_BE, 4), w.procs.make(IOPRIO_CLASS_BE, 4)};
		w.stop();
		for (int g = 0; g < 2; g++) {
			current->cgroups = ves[g].ve_css_set;
			for (sector_t i = 0; i < 60; i++)
				w.submit(readers[g], READ, (sector_t)g * 500000 + i * 16, 4096, false);
		}
		w.start();
		size_t heavy_first = 0;
		for (size_t i = 0; i < 60 && i < w.driver.fetched_by.size(); i++)
			heavy_first += w.driver.fetched_by[i] == readers[1];
		EXPECT_GT(heavy_first, 45u);
		for (int g = 0; g < 2; g++) {
			blkio_group *blkg = blkiocg_lookup_group(blkcgs[g], w.cfqd);
			ASSERT_NE(blkg, nullptr);
			time[g] = blkg->time;
			sectors[g] = blkg->sectors;
			cfq_group *cfqg = container_of(blkg, cfq_group, blkg);
			EXPECT_EQ(cfqg->weight, weights[g]);
			// A new weight reaches the disk's group at once.
			ASSERT_EQ(blkiocg_set_weight(ves[g].ve_cgroup, 300), 0);
			EXPECT_EQ(cfqg->weight, 300u);
		}
	}
	for (ve_struct &ve : ves)
		fini_ve_cgroups(&ve);
	// Each group was charged its slices' disk time and sectors (a jiffy and 8 sectors a request).
	for (int g = 0; g < 2; g++) {
		EXPECT_GT(time[g], 0u) << g;
		EXPECT_GT(sectors[g], 0u) << g;
		EXPECT_EQ(sectors[g] % 8, 0u) << g;
	}
}

}  // namespace
