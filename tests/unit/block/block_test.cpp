// The request queue core on the host: congestion thresholds and the request ceiling, bios
// merging into one request while the queue is plugged, partial completion, the limits'
// setters and stacking, a queue directory that cannot be made, and the deadline scheduler's
// batches and write starvation.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"
#include "sysfs_host.h"

#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/elevator.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/jiffies.h>
#include <quorv/kobject.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timer.h>

#include <vector>

namespace {

std::vector<request *> dispatched;

// The driver: takes nothing by itself; tests fetch requests under the lock.
void idle_request_fn(request_queue *) {}

// The driver: records every request it is handed and keeps it (the test ends them).
void recording_request_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr)
		dispatched.push_back(rq);
}

bool congested(request_queue *q, int sync)
{
	return q->backing_dev_info.state & (1UL << (sync ? BDI_sync_congested : BDI_async_congested));
}

TEST(BlockQueue, CongestionThresholdsFollowNrRequests)
{
	struct Case {
		unsigned long nr;
		unsigned int on, off;
	};
	const Case cases[] = {{128, 113, 103}, {4, 4, 3}, {1, 1, 1}, {64, 57, 51}};
	Queue w(idle_request_fn);
	ASSERT_NE(w.q, nullptr);
	for (const Case &c : cases) {
		w.q->nr_requests = c.nr;
		blk_queue_congestion_threshold(w.q);
		EXPECT_EQ(w.q->nr_congestion_on, c.on) << c.nr;
		EXPECT_EQ(w.q->nr_congestion_off, c.off) << c.nr;
	}
}

TEST(BlockQueue, AllocationCongestsAtThresholdsAndStopsAtTheCeiling)
{
	Queue w(idle_request_fn);
	request_queue *q = w.q;
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->nr_requests, 128u);
	std::vector<request *> got;
	// Asynchronous writes: the class fills up while this task's context is a batcher.
	for (int i = 1; i <= 127; i++) {
		request *rq = blk_get_request(q, WRITE, GFP_ATOMIC);
		ASSERT_NE(rq, nullptr) << i;
		got.push_back(rq);
		EXPECT_EQ(congested(q, 0), i >= 113) << i;
		EXPECT_FALSE(blk_queue_full(q, 0)) << i;
	}
	request *rq = blk_get_request(q, WRITE, GFP_ATOMIC);
	ASSERT_NE(rq, nullptr);
	got.push_back(rq);
	EXPECT_TRUE(blk_queue_full(q, 0));
	io_context *ioc = current->io_context;
	ASSERT_NE(ioc, nullptr);
	EXPECT_EQ(ioc->nr_batch_requests, 31);

	// Another task's context is no batcher: it gets nothing at a full queue.
	current->io_context = nullptr;
	EXPECT_EQ(blk_get_request(q, WRITE, GFP_ATOMIC), nullptr);
	put_io_context(current->io_context);
	current->io_context = ioc;

	// A batcher keeping its allowance still stops at half again the limit.
	for (;;) {
		ioc->nr_batch_requests = (int)q->nr_batching;
		rq = blk_get_request(q, WRITE, GFP_ATOMIC);
		if (!rq)
			break;
		got.push_back(rq);
	}
	EXPECT_EQ(got.size(), 192u);
	EXPECT_EQ(q->rq.count[0], 192);
	EXPECT_EQ(q->rq.count[1], 0);

	// Releasing: congestion clears once fewer than 103 remain.
	while (got.size() > 103) {
		blk_put_request(got.back());
		got.pop_back();
	}
	EXPECT_TRUE(congested(q, 0));
	EXPECT_FALSE(blk_queue_full(q, 0));
	blk_put_request(got.back());
	got.pop_back();
	EXPECT_FALSE(congested(q, 0));
	for (request *r : got)
		blk_put_request(r);
	EXPECT_EQ(q->rq.count[0], 0);
}

TEST(BlockQueue, ReadsAndSyncWritesShareTheSyncClass)
{
	Queue w(idle_request_fn);
	request *r = blk_get_request(w.q, READ, GFP_ATOMIC);
	request *wr = blk_get_request(w.q, WRITE, GFP_ATOMIC);
	ASSERT_TRUE(r && wr);
	EXPECT_EQ(w.q->rq.count[1], 1);
	EXPECT_EQ(w.q->rq.count[0], 1);
	EXPECT_TRUE(rq_is_sync(r));
	EXPECT_FALSE(rq_is_sync(wr));
	blk_put_request(r);
	blk_put_request(wr);
}

int ended;
void count_end_io(bio *, int error)
{
	if (!error)
		ended++;
}

bio *bare_bio(block_device *bdev, int rw, sector_t sector, unsigned int bytes)
{
	return bare_bio(bdev, rw, sector, bytes, count_end_io);
}

TEST(BlockQueue, AdjacentBiosMergeWhilePluggedAndCountAsMerges)
{
	struct Case {
		const char *sched;
		size_t requests;
		unsigned long merges;
	};
	const Case cases[] = {{"noop", 1, 3}, {"deadline", 1, 3}};
	for (const Case &c : cases) {
		Queue w(recording_request_fn, c.sched);
		ASSERT_NE(w.q, nullptr);
		Disk d(w.q);
		dispatched.clear();
		ended = 0;
		// Back merges onto the first, then one in front of them all.
		bio *bios[] = {bare_bio(&d.bdev, WRITE, 8, 4096), bare_bio(&d.bdev, WRITE, 16, 4096),
			       bare_bio(&d.bdev, WRITE, 24, 4096), bare_bio(&d.bdev, WRITE, 0, 4096)};
		for (bio *b : bios)
			generic_make_request(b);
		EXPECT_TRUE(dispatched.empty()) << c.sched << ": the queue stays plugged";
		blk_unplug(w.q);
		EXPECT_EQ(dispatched.size(), c.requests) << c.sched;
		if (c.requests == 1 && dispatched.size() == 1) {
			EXPECT_EQ(blk_rq_pos(dispatched[0]), 0u);
			EXPECT_EQ(blk_rq_bytes(dispatched[0]), 4u * 4096);
		}
		EXPECT_EQ(d.disk->part0.dkstats.merges[WRITE], c.merges) << c.sched;
		for (request *rq : dispatched) {
			spin_lock_irq(w.q->queue_lock);
			__blk_end_request_all(rq, 0);
			spin_unlock_irq(w.q->queue_lock);
		}
		EXPECT_EQ(ended, 4) << c.sched;
		EXPECT_EQ(d.disk->part0.dkstats.ios[WRITE], c.requests) << c.sched;
		EXPECT_EQ(d.disk->part0.dkstats.sectors[WRITE], 32u) << c.sched;
		EXPECT_EQ(d.disk->part0.in_flight[WRITE], 0) << c.sched;
		for (bio *b : bios)
			bio_put(b);
	}
}

TEST(BlockQueue, BiosPastTheEndFailWithoutReachingTheQueue)
{
	Queue w(recording_request_fn);
	Disk d(w.q);
	d.disk->part0.nr_sects = 64;
	dispatched.clear();
	ended = 0;
	bio *last = bare_bio(&d.bdev, READ, 56, 4096);  // ends at the last sector
	bio *over = bare_bio(&d.bdev, READ, 57, 4096);
	generic_make_request(over);
	EXPECT_TRUE(bio_flagged(over, BIO_STATE_PAST_END));
	EXPECT_FALSE(bio_flagged(over, BIO_STATE_UPTODATE));
	generic_make_request(last);
	blk_unplug(w.q);
	ASSERT_EQ(dispatched.size(), 1u);
	spin_lock_irq(w.q->queue_lock);
	__blk_end_request_all(dispatched[0], 0);
	spin_unlock_irq(w.q->queue_lock);
	EXPECT_EQ(ended, 1);
	bio_put(last);
	bio_put(over);
}

TEST(BlockQueue, PartialCompletionEndsWholeBiosAndAdvancesTheRequest)
{
	Queue w(recording_request_fn);
	Disk d(w.q);
	dispatched.clear();
	ended = 0;
	bio *a = bare_bio(&d.bdev, WRITE, 100, 4096);
	bio *b = bare_bio(&d.bdev, WRITE, 108, 4096);
	generic_make_request(a);
	generic_make_request(b);
	blk_unplug(w.q);
	ASSERT_EQ(dispatched.size(), 1u);
	request *rq = dispatched[0];
	EXPECT_TRUE(blk_end_request(rq, 0, 4096));
	EXPECT_EQ(ended, 1);
	EXPECT_EQ(blk_rq_pos(rq), 108u);
	EXPECT_EQ(blk_rq_bytes(rq), 4096u);
	EXPECT_EQ(rq->bio, b);
	EXPECT_FALSE(blk_end_request(rq, -EIO, 4096));
	EXPECT_EQ(ended, 1);
	EXPECT_FALSE(bio_flagged(b, BIO_STATE_UPTODATE));
	bio_put(a);
	bio_put(b);
}

void keep_device(kobject *) {}
kobj_type device_ktype = {.release = keep_device, .sysfs_ops = nullptr, .default_attrs = nullptr};
int refs(kobject *k) { return __atomic_load_n(&k->kref.refcount.counter, __ATOMIC_SEQ_CST); }

// The queue's directory or its scheduler's cannot be made: the error reaches the caller and the
// disk device has exactly the references it had before.
TEST(QueueDirectory, AFailedRegistrationGivesBackTheDiskReference)
{
	for (const char *dir : {"queue", "iosched"}) {
		Queue w(idle_request_fn);
		Disk d(w.q);
		kobject *dev = &disk_to_dev(d.disk)->kobj;
		ASSERT_EQ(kobject_init_and_add(dev, &device_ktype, nullptr, "%s", "hostdisk"), 0);
		int before = refs(dev);
		host_sysfs_fail_dir(dir, -ENOMEM);
		EXPECT_EQ(blk_register_queue(d.disk), -ENOMEM) << dir;
		EXPECT_EQ(refs(dev), before) << dir;
		kobject_del(dev);
		kobject_put(dev);
	}
}

TEST(BlockLimits, SettersClampAndStackingCombines)
{
	Queue w(idle_request_fn);
	request_queue *q = w.q;
	EXPECT_EQ(q->limits.max_sectors, 255u);
	EXPECT_EQ(q->limits.max_hw_sectors, 255u);
	struct Case {
		unsigned int arg, max, hw;
	};
	const Case cases[] = {{2048, 1024, 2048}, {4, 8, 8}, {1024, 1024, 1024}, {500, 500, 500}};
	for (const Case &c : cases) {
		blk_queue_max_sectors(q, c.arg);
		EXPECT_EQ(q->limits.max_sectors, c.max) << c.arg;
		EXPECT_EQ(q->limits.max_hw_sectors, c.hw) << c.arg;
	}
	blk_queue_max_hw_sectors(q, 256);
	EXPECT_EQ(q->limits.max_hw_sectors, 1024u);
	blk_queue_segment_boundary(q, 0x7FF);
	EXPECT_EQ(q->limits.seg_boundary_mask, 0xFFFu);
	q->limits.max_hw_segments = 1;
	EXPECT_EQ(blk_queue_dma_drain(q, nullptr, nullptr, 512), -EINVAL);
	EXPECT_EQ(q->limits.max_hw_segments, 1);

	queue_limits t, b;
	blk_set_default_limits(&t);
	blk_set_default_limits(&b);
	// A top of 4096-byte blocks over a bottom that starts 512 bytes into one of its blocks.
	t.max_sectors = 0;
	t.physical_block_size = 4096;
	t.io_min = 4096;
	b.max_sectors = 128;
	b.physical_block_size = 4096;
	b.io_min = 4096;
	EXPECT_EQ(blk_stack_limits(&t, &b, 512), -1);
	EXPECT_EQ(t.max_sectors, 128u);
	EXPECT_EQ(t.misaligned, 1);
	blk_set_default_limits(&t);
	EXPECT_EQ(blk_stack_limits(&t, &b, 4096), 0);
	EXPECT_EQ(t.physical_block_size, 4096u);
}

TEST(BlockLimits, DisksStackTheirDevicesAtThePartitionsOffset)
{
	struct Case {
		sector_t part_start, offset;
		bool bottom_clusters;
		bool warned;
	};
	const Case cases[] = {{0, 0, true, false}, {1, 0, true, true}, {7, 512, false, false}};
	for (const Case &c : cases) {
		Queue top(idle_request_fn), bottom(idle_request_fn);
		Disk upper(top.q), lower(bottom.q);
		strlcpy(upper.disk->disk_name, "upper", sizeof(upper.disk->disk_name));
		hd_struct part{};
		block_device node{};
		lower.add_partition(&part, &node, c.part_start, 1000);
		blk_queue_physical_block_size(top.q, 4096);
		blk_queue_physical_block_size(bottom.q, 4096);
		bottom.q->limits.max_sectors = 64;
		if (!c.bottom_clusters)
			queue_flag_clear_unlocked(QF_CLUSTER, bottom.q);
		host_log_clear();
		disk_stack_limits(upper.disk, &node, c.offset);
		EXPECT_EQ(top.q->limits.max_sectors, 64u);
		EXPECT_EQ(top.q->limits.physical_block_size, 4096u);
		EXPECT_EQ(host_log().find("upper: Warning: Device ") != std::string::npos, c.warned)
			<< c.part_start << "\n" << host_log();
		EXPECT_EQ(top.q->limits.misaligned, c.warned ? 1 : 0);
		EXPECT_EQ(queue_flag_is_set(top.q, QF_CLUSTER), c.bottom_clusters);
		// Sectors into the partition: aligned where the disk offset is a whole block.
		const sector_t aligned = (8 - c.part_start % 8) % 8;
		for (sector_t start : {aligned, aligned + 1}) {
			queue_limits t;
			blk_set_default_limits(&t);
			t.physical_block_size = t.io_min = 4096;
			EXPECT_EQ(bdev_stack_limits(&t, &node, start), start == aligned ? 0 : -1)
				<< c.part_start << "+" << start;
		}
	}
}

// Allocates a file-system request of 4 KiB at sector and hands it to the scheduler sorted.
request *add_sorted(request_queue *q, int rw, sector_t sector)
{
	request *rq = blk_get_request(q, rw, GFP_ATOMIC);
	rq->cmd_type = REQ_TYPE_FS;
	rq->__sector = sector;
	rq->__data_len = 4096;
	elv_add_request(q, rq, ELV_INSERT_SORTED, 0);
	return rq;
}

void set_tunable(request_queue *q, const char *name, const char *value)
{
	elevator_queue *e = q->elevator;
	for (elv_fs_entry *a = e->elevator_type->elevator_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			a->store(e, value, strlen(value));
}

TEST(Deadline, BatchesFollowSectorsAndWritesGetTheirTurn)
{
	struct Case {
		const char *fifo_batch;
		const char *writes_starved;
		std::vector<std::pair<int, sector_t>> added;  // direction, sector
		std::vector<sector_t> order;
	};
	const Case cases[] = {
		// The batch starts at the oldest read and goes on in sector order.
		{"16", "2", {{READ, 10}, {READ, 100}, {READ, 50}}, {10, 50, 100}},
		// Nothing follows the highest sector: the next batch starts at the oldest again.
		{"16", "2", {{READ, 100}, {READ, 10}, {READ, 50}}, {100, 10, 50}},
		// Batches of one: reads are chosen twice, then a write.
		{"1", "2", {{READ, 0}, {READ, 8}, {READ, 16}, {READ, 24}, {WRITE, 1000}, {WRITE, 1008}},
		 {0, 8, 1000, 16, 24, 1008}},
		// No starving of writes: they go first at the first decision with both queued.
		{"1", "0", {{READ, 0}, {WRITE, 1000}, {READ, 8}}, {1000, 0, 8}},
	};
	for (const Case &c : cases) {
		Queue w(idle_request_fn, "deadline");
		request_queue *q = w.q;
		ASSERT_STREQ(q->elevator->elevator_type->elevator_name, "deadline");
		set_tunable(q, "fifo_batch", c.fifo_batch);
		set_tunable(q, "writes_starved", c.writes_starved);
		for (auto [rw, sector] : c.added)
			add_sorted(q, rw, sector);
		std::vector<sector_t> order;
		spin_lock_irq(q->queue_lock);
		request *rq;
		while ((rq = blk_fetch_request(q)) != nullptr) {
			order.push_back(blk_rq_pos(rq));
			__blk_put_request(q, rq);
		}
		spin_unlock_irq(q->queue_lock);
		EXPECT_EQ(order, c.order) << c.fifo_batch << "/" << c.writes_starved;
	}
}

// A new batch starts at the FIFO head only once that head has expired; until then it goes on
// from the last request's sector successor.
TEST(Deadline, AnExpiredFifoHeadComesBeforeTheSectorSuccessor)
{
	struct Case {
		unsigned long wait;  // jiffies after the first dispatch
		std::vector<sector_t> order;
	};
	// The three reads arrive at one tick: 50 first, so 100 follows it and 10 heads the FIFO.
	const Case cases[] = {{0, {50, 100, 10}}, {125, {50, 100, 10}}, {126, {50, 10, 100}}};
	for (const Case &c : cases) {
		Queue w(idle_request_fn, "deadline");
		request_queue *q = w.q;
		set_tunable(q, "fifo_batch", "1");
		for (sector_t s : {50, 10, 100})
			add_sorted(q, READ, s);
		std::vector<sector_t> order;
		spin_lock_irq(q->queue_lock);
		request *rq;
		while ((rq = blk_fetch_request(q)) != nullptr) {
			if (order.empty())
				jiffies_64 = jiffies_64 + c.wait;
			order.push_back(blk_rq_pos(rq));
			__blk_put_request(q, rq);
		}
		spin_unlock_irq(q->queue_lock);
		EXPECT_EQ(order, c.order) << "wait " << c.wait;
	}
}

TEST(Deadline, TunablesClampAndSameSectorAliasesDispatch)
{
	Queue w(idle_request_fn, "deadline");
	request_queue *q = w.q;
	elevator_queue *e = q->elevator;
	char buf[32];
	struct Case {
		const char *name, *value, *shown;
	};
	const Case cases[] = {{"front_merges", "5", "1\n"}, {"read_expire", "-1", "0\n"},
			      {"fifo_batch", "x", "0\n"}, {"write_expire", "5000", "5000\n"}};
	for (const Case &c : cases) {
		set_tunable(q, c.name, c.value);
		for (elv_fs_entry *a = e->elevator_type->elevator_attrs; a->attr.name; a++)
			if (!strcmp(a->attr.name, c.name)) {
				a->show(e, buf);
				EXPECT_STREQ(buf, c.shown) << c.name;
			}
	}
	// A second request at the same sector sends the first to the dispatch list at once.
	request *first = add_sorted(q, READ, 40);
	EXPECT_TRUE(list_empty(&q->queue_head));
	add_sorted(q, READ, 40);
	ASSERT_FALSE(list_empty(&q->queue_head));
	EXPECT_EQ(list_first_entry(&q->queue_head, request, queuelist), first);
	spin_lock_irq(q->queue_lock);
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr)
		__blk_put_request(q, rq);
	spin_unlock_irq(q->queue_lock);
}

}  // namespace
