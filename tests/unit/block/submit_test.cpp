// Bios entering the queues: nested submissions queued behind the running one, stacked
// devices passing bios on, each refusal with its message and error, partition remapping,
// the submitter's accounting, barriers without ordering, and when plugging lets go.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

#include <string>
#include <vector>

namespace {

// Shared log of which device saw which bio, in order. Tests clear it before they submit.
std::vector<std::string> seen;
int last_error;
int end_calls;

// Leaves the bio alone, so the test can still inspect it and has to put it itself.
void note_end(bio *, int error)
{
	last_error = error;
	end_calls++;
}

// A device without requests: its make_request ends every bio it gets.
struct BioDevice {
	// Bios go straight to fn: replacing make_request means that no requests are built from them.
	explicit BioDevice(make_request_fn *fn, const char *name)
	{
		block_up();
		q = blk_alloc_queue(GFP_KERNEL);
		blk_queue_make_request(q, fn);
		disk = new Disk(q);
		strlcpy(disk->disk->disk_name, name, sizeof(disk->disk->disk_name));
	}
	~BioDevice()
	{
		delete disk;
		blk_cleanup_queue(q);
	}
	request_queue *q;
	Disk *disk;
};

// Logs the name and sector as they are on arrival, so any remapping done on the way shows up in
// the entry.
int ending_fn(request_queue *, bio *b)
{
	seen.push_back(std::string(b->bi_bdev->bd_disk->disk_name) + "@" + std::to_string(b->bi_sector));
	bio_endio(b, 0);
	return 0;
}

BioDevice *lower;
// Kept for the test to put, since note_end does not.
bio *children[2];

// A stacked device: sends two child bios to the lower device from inside its make_request.
int stacking_fn(request_queue *, bio *b)
{
	seen.push_back("upper enter");
	for (int i = 0; i < 2; i++) {
		children[i] = bare_bio(&lower->disk->bdev, READ, b->bi_sector + 100 * (i + 1), 512, note_end);
		// Called from inside a make_request, this only queues the child and returns; it runs once
		// the outer function has returned. That is why "upper leave" comes before both children,
		// and why deep stacks do not recurse.
		generic_make_request(children[i]);
	}
	seen.push_back("upper leave");
	bio_endio(b, 0);
	return 0;
}

TEST(BioSubmission, NestedSubmissionsRunAfterTheOuterOneInOrder)
{
	BioDevice low(ending_fn, "lower");
	BioDevice up(stacking_fn, "upper");
	lower = &low;
	seen.clear();
	bio *b = bare_bio(&up.disk->bdev, READ, 0, 512, note_end);
	generic_make_request(b);
	// The outer bio is at sector 0, so the children land at 0 + 100 and 0 + 200, in the order they
	// were sent.
	const std::vector<std::string> want = {"upper enter", "upper leave", "lower@100", "lower@200"};
	EXPECT_EQ(seen, want);
	for (bio *c : children)
		bio_put(c);
	bio_put(b);
}

unsigned int shrink_to;

// A remapping device: moves the bio onto the lower device and hands it back to the loop.
int remapping_fn(request_queue *, bio *b)
{
	seen.push_back("upper@" + std::to_string(b->bi_sector));
	b->bi_bdev = &lower->disk->bdev;
	b->bi_sector += 1000;
	// 0 means that the size is left as it is.
	if (shrink_to)
		b->bi_size = shrink_to;
	// A non-zero result asks the submission loop to go round again with the bio's new device; the
	// functions that end the bio return 0 instead.
	return 1;
}

TEST(BioSubmission, RemappedBiosGoOnToTheNextDeviceWithTheFirstSize)
{
	struct Case {
		unsigned int bytes, shrink_to, lower_max;
		std::vector<std::string> seen;
		int error;
		const char *logged;
	};
	const Case cases[] = {
		{4096, 0, 255, {"upper@8", "lower@1008"}, 0, nullptr},
		// The lower limit is checked against the size the bio had when it was submitted.
		{8192, 2048, 8, {"upper@8"}, -EIO, "bio too big device lower (16 > 8)"},
	};
	// In the second row 8192 bytes are 16 sectors. The upper device cuts the bio to 4 sectors,
	// which would fit the lower limit of 8, yet the message still says 16.
	for (const Case &c : cases) {
		BioDevice low(ending_fn, "lower");
		BioDevice up(remapping_fn, "upper");
		lower = &low;
		low.q->limits.max_hw_sectors = c.lower_max;
		shrink_to = c.shrink_to;
		seen.clear();
		host_log_clear();
		end_calls = 0;
		// No ending here carries a 1, so a value of 0 later proves that the bio ended well and is
		// not just left over.
		last_error = 1;
		bio *b = bare_bio(&up.disk->bdev, WRITE, 8, c.bytes, note_end);
		generic_make_request(b);
		EXPECT_EQ(seen, c.seen) << c.bytes;
		EXPECT_EQ(end_calls, 1);
		EXPECT_EQ(last_error, c.error);
		if (c.logged) {
			EXPECT_NE(host_log().find(c.logged), std::string::npos) << host_log();
		}
		bio_put(b);
	}
	// A global that remapping_fn reads, so it is switched off for later tests.
	shrink_to = 0;
}

TEST(BioSubmission, RefusedBiosEndWithTheirErrorAndMessage)
{
	enum Setup { PLAIN, NO_QUEUE, DYING, CAN_DISCARD, SIZE_ZERO };
	struct Case {
		const char *what;
		Setup setup;
		unsigned long rw;
		sector_t sector;
		unsigned int bytes;
		int error;  // 1: reaches the device
		std::vector<const char *> logged;
		bool past_end;
	};
	const unsigned long discard = (1UL << BIO_RW_DISCARD) | WRITE;
	const Case cases[] = {
		{"ends at the last sector", PLAIN, READ, 56, 4096, 1, {}, false},
		{"one sector more", PLAIN, READ, 57, 4096, -EIO,
		 {"attempt to access beyond end of device\n", "hostdisk: rw=0, want=65, limit=64\n"}, true},
		{"no sectors, far past the end", PLAIN, READ, 1000, 0, 1, {}, false},
		{"a device of size 0 takes anything", SIZE_ZERO, READ, 1000, 4096, 1, {}, false},
		{"no queue", NO_QUEUE, READ, 8, 512, -EIO,
		 {"generic_make_request: Trying to access nonexistent block-device hostdisk (8)"}, false},
		{"too big", PLAIN, WRITE, 0, 16 * 512, -EIO, {"bio too big device hostdisk (16 > 8)"}, false},
		{"a big discard passes the size check", PLAIN, discard, 0, 16 * 512, -EOPNOTSUPP, {}, false},
		{"a big discard where discards work", CAN_DISCARD, discard, 0, 16 * 512, 1, {}, false},
		{"dying queue", DYING, READ, 0, 512, -EIO, {}, false},
	};
	// The disk has 64 sectors and takes 8 at a time. 56 + 8 = 64 just fits and 57 + 8 = 65 does
	// not; a bio without sectors is not held to the end at all, and neither is a disk of size 0.
	for (const Case &c : cases) {
		BioDevice dev(ending_fn, "hostdisk");
		request_queue *q = dev.q;
		dev.disk->disk->part0.nr_sects = c.setup == SIZE_ZERO ? 0 : 64;
		q->limits.max_hw_sectors = 8;
		if (c.setup == NO_QUEUE)
			dev.disk->disk->queue = nullptr;
		if (c.setup == DYING)
			queue_flag_set_unlocked(QF_DYING, q);
		if (c.setup == CAN_DISCARD)
			queue_flag_set_unlocked(QF_CAN_DISCARD, q);
		seen.clear();
		host_log_clear();
		last_error = 1;
		end_calls = 0;
		bio *b = bare_bio(&dev.disk->bdev, (int)c.rw, c.sector, c.bytes, note_end);
		generic_make_request(b);
		// Exactly once, whether the device ended the bio or the submission refused it.
		EXPECT_EQ(end_calls, 1) << c.what;
		if (c.error == 1) {
			EXPECT_EQ(seen.size(), 1u) << c.what;
			EXPECT_EQ(last_error, 0) << c.what;
		} else {
			EXPECT_TRUE(seen.empty()) << c.what;
			EXPECT_EQ(last_error, c.error) << c.what;
		}
		for (const char *text : c.logged)
			EXPECT_NE(host_log().find(text), std::string::npos) << c.what << "\n" << host_log();
		// Rows without a message still have to show that the size check did not complain, which
		// matters for the big discards.
		if (c.logged.empty()) {
			EXPECT_EQ(host_log().find("bio too big"), std::string::npos) << c.what;
		}
		// Only the bio that ran over the end is marked, not those refused for other reasons.
		EXPECT_EQ(bio_flagged(b, BIO_STATE_PAST_END), c.past_end) << c.what;
		if (c.setup == DYING)
			queue_flag_clear_unlocked(QF_DYING, q);
		// Puts back the pointer that the NO_QUEUE row took away, before the device is torn down.
		dev.disk->disk->queue = q;
		bio_put(b);
	}
}

TEST(BioSubmission, PartitionBiosMoveToTheWholeDisk)
{
	struct Case {
		sector_t sector;
		unsigned int bytes;
		const char *seen;  // null: refused
		bool on_disk;
	};
	const Case cases[] = {
		{10, 4096, "hostdisk@2058", true},
		{92, 4096, "hostdisk@2140", true},  // the partition's last sectors
		{93, 4096, nullptr, false},          // one past the partition's end
		{10, 0, "hostdisk@10", false},       // nothing to move
	};
	for (const Case &c : cases) {
		BioDevice dev(ending_fn, "hostdisk");
		hd_struct part{};
		block_device node{};
		// The partition starts at sector 2048 and has 100 sectors. 10 becomes 2058; 92 + 8 = 100
		// still fits, while 93 + 8 = 101 is refused.
		dev.disk->add_partition(&part, &node, 2048, 100);
		seen.clear();
		last_error = 1;
		bio *b = bare_bio(&node, WRITE, c.sector, c.bytes, note_end);
		generic_make_request(b);
		if (c.seen) {
			ASSERT_EQ(seen.size(), 1u) << c.sector;
			EXPECT_EQ(seen[0], c.seen);
			// Remapping changes the bio's device as well as its sector. A bio without data keeps
			// the partition as its device.
			EXPECT_EQ(b->bi_bdev == &dev.disk->bdev, c.on_disk) << c.sector;
		} else {
			EXPECT_TRUE(seen.empty());
			EXPECT_EQ(last_error, -EIO);
		}
		bio_put(b);
	}
}

TEST(BioSubmission, SubmittersCountTheirPagesAndDumpWhenAsked)
{
	struct Case {
		int rw;
		// in and out are in sectors, 4096 / 512 = 8, while read_bytes is in bytes and stays put
		// for writes.
		unsigned long in, out, read_bytes;
		const char *dumped;
	};
	const Case cases[] = {{WRITE, 0, 8, 0, "WRITE block 24 on hostdisk"},
			      {READ, 8, 0, 4096, "READ block 24 on hostdisk"}};
	for (const Case &c : cases) {
		for (int dump = 0; dump < 2; dump++) {
			BioDevice dev(ending_fn, "hostdisk");
			host_log_clear();
			block_dump = dump;
			vm_event_state &ev = __get_cpu_var(vm_event_states);
			// The counters run on over the whole process, so the test compares differences and not
			// values.
			const unsigned long in = ev.event[PGPGIN], out = ev.event[PGPGOUT];
			const u64 read_bytes = current->ioac.read_bytes;
			bio *b = bio_alloc(GFP_KERNEL, 1);  // a vector: the bio carries data
			b->bi_bdev = &dev.disk->bdev;
			b->bi_sector = 24;
			b->bi_size = 4096;
			b->bi_end_io = note_end;
			// submit_bio and not generic_make_request, as the accounting and the dump belong to
			// this outer step.
			submit_bio(c.rw, b);
			block_dump = 0;
			EXPECT_EQ(ev.event[PGPGIN] - in, c.in);
			EXPECT_EQ(ev.event[PGPGOUT] - out, c.out);
			EXPECT_EQ(current->ioac.read_bytes - read_bytes, c.read_bytes);
			const std::string log = host_log();
			const size_t at = log.find(c.dumped);
			if (dump) {
				ASSERT_NE(at, std::string::npos) << log;
				EXPECT_EQ(log.find(c.dumped, at + 1), std::string::npos) << "logged once";
				// The line also names the submitting process, as its name followed by the pid in
				// brackets.
				EXPECT_NE(log.find(std::string(current->comm) + "(" + std::to_string(current->pid) +
						   "): "),
					  std::string::npos)
					<< log;
			} else {
				EXPECT_EQ(at, std::string::npos);
			}
			bio_put(b);
		}
	}
}

std::vector<request *> fetched;

void fetching_request_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr)
		fetched.push_back(rq);
}

// Ends what the driver took and held back. The list is cleared because the requests are gone
// afterwards.
void end_fetched(request_queue *q)
{
	spin_lock_irq(q->queue_lock);
	for (request *rq : fetched)
		__blk_end_request_all(rq, 0);
	spin_unlock_irq(q->queue_lock);
	fetched.clear();
}

TEST(BioSubmission, BarriersWithoutOrderingNeverReachTheScheduler)
{
	Queue w(fetching_request_fn);
	Disk d(w.q);
	end_calls = 0;
	bio *b = bare_bio(&d.bdev, WRITE | (1 << BIO_RW_BARRIER), 0, 4096, note_end);
	generic_make_request(b);
	EXPECT_EQ(end_calls, 1);
	EXPECT_EQ(last_error, -EOPNOTSUPP);
	EXPECT_TRUE(bio_flagged(b, BIO_STATE_UPTODATE) == false);
	// No request was taken for either direction, so the refusal came before one was allocated.
	EXPECT_EQ(w.q->rq.count[0] + w.q->rq.count[1], 0);
	EXPECT_TRUE(elv_queue_empty(w.q));
	EXPECT_FALSE(blk_queue_plugged(w.q));
	bio_put(b);
}

TEST(Plugging, HeldRequestsGoAtTheThresholdTheTimerOrAnUnplugBio)
{
	enum Trigger { THRESHOLD, TIMER, UNPLUG_BIO, NON_ROTATIONAL };
	struct Case {
		const char *what;
		Trigger trigger;
		int bios;
		// Needs one entry for each bio, as the loop reads it by the bio's index.
		std::vector<size_t> dispatched_after;  // requests at the driver after each bio
	};
	const Case cases[] = {
		{"four requests reach the threshold", THRESHOLD, 4, {0, 0, 0, 4}},
		{"the timer lets one go", TIMER, 1, {0}},
		{"an unplugging bio", UNPLUG_BIO, 2, {0, 2}},
		{"a queueing solid-state device is never plugged", NON_ROTATIONAL, 2, {1, 2}},
	};
	for (const Case &c : cases) {
		Queue w(fetching_request_fn);
		request_queue *q = w.q;
		Disk d(q);
		fetched.clear();
		if (c.trigger == NON_ROTATIONAL) {
			queue_flag_set_unlocked(QF_SOLID_STATE, q);
			queue_flag_set_unlocked(QF_DEVICE_QUEUEING, q);
		}
		std::vector<bio *> bios;
		for (int i = 0; i < c.bios; i++) {
			unsigned long rw = WRITE;
			if (c.trigger == UNPLUG_BIO && i == c.bios - 1)
				rw |= 1UL << BIO_RW_UNPLUG;
			// The bios are 100 sectors apart and 8 long, so they cannot merge and each becomes a
			// request of its own.
			bio *b = bare_bio(&d.bdev, (int)rw, (sector_t)i * 100, 4096, note_end);
			bios.push_back(b);
			generic_make_request(b);
			EXPECT_EQ(fetched.size(), c.dispatched_after[i]) << c.what << " bio " << i;
		}
		if (c.trigger == TIMER) {
			ASSERT_TRUE(blk_queue_plugged(q));
			ASSERT_TRUE(timer_pending(&q->unplug_timer));
			EXPECT_EQ(q->unplug_timer.expires, jiffies + q->unplug_delay);
			// Moves the clock to the very tick the timer is due, so that the softirq raised next
			// finds it expired.
			jiffies_64 = jiffies_64 + q->unplug_delay;
			raise_softirq(TIMER_SOFTIRQ);
			do_softirq();
			// The timer only hands the unplugging to the work queue, so that has to finish before
			// the requests are counted.
			flush_workqueue(kblockd_workqueue);
			EXPECT_EQ(fetched.size(), 1u) << c.what;
		}
		EXPECT_FALSE(blk_queue_plugged(q)) << c.what;
		// The requests still refer to the bios and the queue, so they end before the bios are put
		// and the queue goes.
		end_fetched(q);
		for (bio *b : bios)
			bio_put(b);
	}
}

}  // namespace
