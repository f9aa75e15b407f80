// The resume device's swap area on the host (see swap_blocks_host.h): the page I/O the map
// chain and the image loader use, over blocks in memory.
#include "swap_blocks_host.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host_kernel.h"

#include <quorv/bio.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

#include "../../kernel/power/swap_image.h"

namespace {

// A queued request: done when its chain is waited for.
struct request {
	bool write;
	uint64_t block;
	void *buf;
};

struct swap_sim {
	uint64_t nr_blocks = 0;
	uint64_t next_free = 1;
	std::map<uint64_t, std::vector<unsigned char>> blocks;
	std::set<uint64_t> failing;
	std::map<bio *, request> queued;
} sim;

unsigned char *contents(uint64_t block)
{
	auto &b = sim.blocks[block];
	if (b.empty())
		b.assign(PAGE_SIZE, 0);
	return b.data();
}

int transfer(const request &r)
{
	if (r.block >= sim.nr_blocks || sim.failing.count(r.block))
		return -EIO;
	if (r.write)
		memcpy(contents(r.block), r.buf, PAGE_SIZE);
	else
		memcpy(r.buf, contents(r.block), PAGE_SIZE);
	return 0;
}

// Each queued request is named by a bio of its own, linked through the chain.
int queue(request r, bio **chain)
{
	bio *b = static_cast<bio *>(calloc(1, sizeof(bio)));
	if (!b)
		return -ENOMEM;
	b->bi_private = *chain;
	*chain = b;
	sim.queued[b] = r;
	return 0;
}

void reset(void)
{
	for (auto &q : sim.queued) {
		if (q.second.write)
			free_page((unsigned long)q.second.buf);
		free(q.first);
	}
	sim = swap_sim{};
}

HOST_RESET_HOOK(reset);

}  // namespace

void host_swap_area(uint64_t nr_blocks)
{
	reset();
	sim.nr_blocks = nr_blocks;
}

unsigned char *host_swap_block(uint64_t block) { return contents(block); }
void host_swap_fail_reads(std::set<uint64_t> blocks) { sim.failing = std::move(blocks); }
uint64_t host_swap_allocated(void) { return sim.next_free - 1; }
int host_swap_in_flight(void) { return (int)sim.queued.size(); }

extern "C" {

int swap_read_block(u64 block, void *buf, bio **chain)
{
	request r{false, block, buf};
	return chain ? queue(r, chain) : transfer(r);
}

int swap_write_block(void *buf, u64 block, bio **chain)
{
	if (!block)
		return -ENOSPC;
	if (!chain)
		return transfer({true, block, buf});
	void *copy = (void *)__get_free_page(GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	memcpy(copy, buf, PAGE_SIZE);
	int error = queue({true, block, copy}, chain);
	if (error)
		free_page((unsigned long)copy);
	return error;
}

int swap_wait_chain(bio **chain)
{
	int error = 0;
	for (bio *b = *chain; b;) {
		bio *next = static_cast<bio *>(b->bi_private);
		request r = sim.queued[b];
		sim.queued.erase(b);
		if (transfer(r))
			error = -EIO;
		if (r.write)
			free_page((unsigned long)r.buf);
		free(b);
		b = next;
	}
	*chain = nullptr;
	return error;
}

u64 swap_alloc_block(void) { return sim.next_free < sim.nr_blocks ? sim.next_free++ : 0; }

}  // extern "C"
