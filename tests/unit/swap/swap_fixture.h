// One swap area held in the table by hand (as swapon leaves it) over a disk whose driver
// records each bio it gets and ends it with the error the test chose.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_host.h"
#include "host_kernel.h"

#include <quorv/bio.h>
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/swap.h>
#include <quorv/swapops.h>

// What the disk was asked: 'R', 'W' or 'D' (discard), the first sector and the sectors.
struct disk_request {
	char kind;
	sector_t sector;
	unsigned sectors;
	bool operator==(const disk_request &) const = default;
};

class swap_test : public ::testing::Test {
protected:
	static constexpr unsigned area_slots = 1024;

	void SetUp() override
	{
		pages_up();
		requests.clear();
		fail_with = 0;
		q = blk_alloc_queue(GFP_KERNEL);
		blk_queue_make_request(q, record_bio);
		disk = new Disk(q);
		disk->bdev.bd_dev = MKDEV(254, 1);
	}

	void TearDown() override
	{
		swap_info[0] = swap_info_struct{};
		swap_list = {-1, -1};
		nr_swapfiles = 0;
		nr_swap_pages = total_swap_pages = 0;
		delete disk;
		blk_cleanup_queue(q);
	}

	// The area as swapon leaves it: one extent from block 0, slot 0 the header.
	void make_area(unsigned long extra_flags)
	{
		swap_info_struct *si = &swap_info[0];
		*si = swap_info_struct{};
		si->flags = SWP_USED | SWP_WRITEOK | extra_flags;
		si->prio = -1;
		si->next = -1;
		si->bdev = &disk->bdev;
		INIT_LIST_HEAD(&si->extent_list);
		extent = swap_extent{};
		extent.start_page = 0;
		extent.nr_pages = area_slots;
		extent.start_block = 0;
		list_add_tail(&extent.list, &si->extent_list);
		si->curr_swap_extent = &extent;
		map.assign(area_slots, 0);
		map[0] = SWAP_MAP_BAD;
		si->swap_map = map.data();
		si->lowest_bit = 1;
		si->highest_bit = area_slots - 1;
		si->cluster_next = 1;
		si->pages = area_slots - 1;
		si->max = area_slots;
		nr_swapfiles = 1;
		swap_list = {0, 0};
		nr_swap_pages = total_swap_pages = si->pages;
	}

	static int record_bio(request_queue *, bio *b)
	{
		char kind = (b->bi_rw & (1UL << BIO_RW_DISCARD)) ? 'D' : (b->bi_rw & 1) ? 'W' : 'R';
		requests.push_back({kind, b->bi_sector, b->bi_size >> 9});
		if (!fail_with)
			set_bit(BIO_STATE_UPTODATE, &b->bi_flags);
		bio_endio(b, fail_with);
		return 0;
	}

	static inline std::vector<disk_request> requests;
	static inline int fail_with;
	request_queue *q = nullptr;
	Disk *disk = nullptr;
	swap_extent extent{};
	std::vector<unsigned short> map;
};
