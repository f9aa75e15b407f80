// What the block suites share: the block layer's start-up once per program, a queue with a
// named scheduler, a whole disk for bios, and bios without pages.
#pragma once

#include "fake_machine.h"

#include <quorv/bio.h>
#include <quorv/blk_integrity.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/blkdev.h>
#include <quorv/elevator.h>
#include <quorv/genhd.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timer.h>

extern "C" int init_bio(void);
extern "C" int init_call_single_data(void);

// The block layer's start-up, once per program, as the initcalls do it.
inline void block_up()
{
	static const bool up = [] {
		init_timers();  // plugging arms the queue's unplug timer
		radix_tree_init();  // the I/O contexts' trees of scheduler records
		init_bio();
		blk_settings_init();
		blk_ioc_init();
		blk_dev_init();
		noop_init();
		deadline_init();
		blk_dev_integrity_init();
		return true;
	}();
	(void)up;
}

struct Queue {
	explicit Queue(request_fn_proc *fn, const char *sched = nullptr)
	{
		block_up();
		// The default type is not built: name one, so that no module is asked for.
		strlcpy(chosen_elevator, sched ? sched : "noop", sizeof(chosen_elevator));
		q = blk_init_queue(fn, nullptr);
		chosen_elevator[0] = '\0';
	}
	~Queue()
	{
		if (q)
			blk_cleanup_queue(q);
	}
	request_queue *q;
};

// Per-CPU data starts afresh in every test: the completion softirq's and polling's lists and
// the cross-CPU call queues are set up again over a new CPU notifier chain, on four CPUs.
inline void completion_up()
{
	block_up();
	cpu_chain.head = nullptr;
	cpumask four = {{0xf}};
	init_cpu_possible(&four);
	init_cpu_present(&four);
	blk_softirq_init();
	blk_iopoll_setup();
	init_call_single_data();
}

// A fresh simulated machine for tests whose bios carry pages.
inline void pages_up()
{
	block_up();
	fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
}

// A whole disk for bios: its node, its statistics and its queue.
struct Disk {
	explicit Disk(request_queue *q)
	{
		disk = (gendisk *)kzalloc(sizeof(gendisk), GFP_KERNEL);
		disk->queue = q;
		disk->part0.nr_sects = 1 << 20;
		strlcpy(disk->disk_name, "hostdisk", sizeof(disk->disk_name));
		bdev.bd_disk = disk;
		bdev.bd_part = &disk->part0;
		bdev.bd_contains = &bdev;
	}
	~Disk()
	{
		kfree(disk->part_tbl);
		kfree(disk);
	}
	// Adds partition 1 at start, of sectors, with its own node.
	void add_partition(hd_struct *part, block_device *node, sector_t start, sector_t sectors)
	{
		disk_part_tbl *t = (disk_part_tbl *)kzalloc(sizeof(disk_part_tbl) + sizeof(hd_struct *),
							    GFP_KERNEL);
		t->len = 2;
		t->part[0] = &disk->part0;
		t->part[1] = part;
		disk->part_tbl = t;
		part->partno = 1;
		part->start_sect = start;
		part->nr_sects = sectors;
		part->__dev.parent = &disk->part0.__dev;
		node->bd_disk = disk;
		node->bd_part = part;
		node->bd_contains = &bdev;
		node->bd_dev = 0x00800001;
	}
	gendisk *disk;
	block_device bdev{};
};

// A bio of bytes at sector, without pages (the drivers here move no data).
inline bio *bare_bio(block_device *bdev, int rw, sector_t sector, unsigned int bytes,
		     bio_end_io_t *end_io)
{
	bio *b = bio_alloc(GFP_KERNEL, 0);
	b->bi_bdev = bdev;
	b->bi_sector = sector;
	b->bi_size = bytes;
	b->bi_rw = (unsigned long)rw;
	b->bi_end_io = end_io;
	return b;
}
