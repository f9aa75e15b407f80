// Page-sized I/O for block-mapped files: whole pages whose blocks lie contiguously on disk go
// to the device in bios carrying many pages at once, without buffer heads; the rest falls back
// to the per-buffer helpers.
#pragma once

#include <quorv/buffer_head.h>
#include <quorv/types.h>

extern "C" {
struct address_space;
struct bio;
struct block_device;
struct list_head;
struct page;
struct writeback_control;

// The state of one write-back pass, carried from page to page.
struct mpage_data {
	bio *bio;
	sector_t last_block_in_bio;
	get_block_t *get_block;
	unsigned use_writepage;  // 1: confused pages go to the mapping's writepage; 0: -EAGAIN
};

int mpage_readpages(address_space *mapping, list_head *pages, unsigned nr_pages, get_block_t *get_block);
int mpage_readpage(page *page, get_block_t *get_block);
int mpage_writepages(address_space *mapping, writeback_control *wbc, get_block_t *get_block);
int mpage_writepage(page *page, get_block_t *get_block, writeback_control *wbc);
bio *mpage_alloc(block_device *bdev, sector_t first_sector, int nr_vecs, gfp_t gfp_flags);
bio *mpage_bio_submit(int rw, bio *bio);
void mpage_end_io_read(bio *bio, int err);
void mpage_end_io_write(bio *bio, int err);
}
