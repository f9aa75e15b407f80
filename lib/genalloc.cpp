// General pool allocator: first fit over per-chunk bitmaps.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/genalloc.h>
#include <quorv/slab.h>

namespace {

// The pool hands out address ranges without ever touching the memory behind them. Each range added
// becomes a chunk whose bitmap has one bit per granule of 2^min_alloc_order bytes, set while
// allocated, and allocating and freeing convert between addresses and bit numbers. The pool's
// rwlock guards the chunk list; each chunk's spinlock, taken inside the read lock, guards its
// bitmap.
int chunk_granules(const gen_pool *pool, const gen_pool_chunk *chunk)
{
	return (int)((chunk->end_addr - chunk->start_addr) >> pool->min_alloc_order);
}

// Rounds up to whole granules: at order 5, 33 bytes give (33 + 31) >> 5 = 2.
int granules_for(const gen_pool *pool, size_t size)
{
	return (int)((size + (1UL << pool->min_alloc_order) - 1) >> pool->min_alloc_order);
}

// The first run of nbits clear bits, or -1. A run never starts in the last nbits + 1
// positions of the chunk.
int find_free_run(const gen_pool_chunk *chunk, int granules, int nbits)
{
	int end_bit = granules - (nbits + 1);
	int bit = -1;
	while (bit + 1 < end_bit) {
		bit = (int)find_next_zero_bit(chunk->bits, end_bit, bit + 1);
		if (bit >= end_bit)
			break;
		int start_bit = bit;
		if (nbits > 1) {
			// With the search bounded at start_bit + nbits, a long enough run returns exactly that
			// bound. Otherwise bit stops on the set bit that cut the run short and the next pass
			// resumes after it: wanting 2 with bit 1 clear and bit 2 set, it goes on from bit 3.
			bit = (int)find_next_bit(chunk->bits, start_bit + nbits, start_bit + 1);
			if (bit - start_bit < nbits)
				continue;
		}
		return start_bit;
	}
	return -1;
}

} // namespace

extern "C" {

gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	auto *pool = (gen_pool *)kmalloc(sizeof(gen_pool), GFP_KERNEL);
	if (pool) {
		rwlock_init(&pool->lock);
		INIT_LIST_HEAD(&pool->chunks);
		pool->min_alloc_order = min_alloc_order;
	}
	return pool;
}

int gen_pool_add(gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	int nbits = (int)(size >> pool->min_alloc_order);
	// Whole words: the bit searches read the bitmap a word at a time.
	size_t nbytes = sizeof(gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	// Zeroed, so every granule starts out free.
	auto *chunk = (gen_pool_chunk *)kzalloc(nbytes, GFP_KERNEL);
	if (!chunk)
		return -1;

	spin_lock_init(&chunk->lock);
	chunk->start_addr = addr;
	chunk->end_addr = addr + size;

	write_lock(&pool->lock);
	list_add(&chunk->next_chunk, &pool->chunks);
	write_unlock(&pool->lock);
	return 0;
}

// Takes no lock, so the caller must have stopped all other use of the pool.
void gen_pool_destroy(gen_pool *pool)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, &pool->chunks) {
		auto *chunk = list_entry(pos, gen_pool_chunk, next_chunk);
		list_del(&chunk->next_chunk);
		int end_bit = chunk_granules(pool, chunk);
		BUG_ON((int)find_next_bit(chunk->bits, end_bit, 0) < end_bit);  // still in use
		kfree(chunk);
	}
	kfree(pool);
}

unsigned long gen_pool_alloc(gen_pool *pool, size_t size)
{
	if (size == 0)
		return 0;
	int nbits = granules_for(pool, size);

	unsigned long addr = 0;
	read_lock(&pool->lock);
	gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		spin_irqsave_guard guard(&chunk->lock);
		int start_bit = find_free_run(chunk, chunk_granules(pool, chunk), nbits);
		if (start_bit < 0)
			continue;
		// The chunk lock is held since the search, so no other caller can claim the same run
		// first.
		for (int bit = start_bit; bit < start_bit + nbits; bit++)
			__set_bit(bit, chunk->bits);
		addr = chunk->start_addr + ((unsigned long)start_bit << pool->min_alloc_order);
		break;
	}
	read_unlock(&pool->lock);
	return addr;
}

// No length is stored, so size must match the allocation: at order 5, freeing 33 bytes as 32
// leaves one granule set.
void gen_pool_free(gen_pool *pool, unsigned long addr, size_t size)
{
	int nbits = granules_for(pool, size);
	bool found = false;

	read_lock(&pool->lock);
	gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		if (addr < chunk->start_addr || addr >= chunk->end_addr)
			continue;
		BUG_ON(addr + size > chunk->end_addr);
		spin_irqsave_guard guard(&chunk->lock);
		int bit = (int)((addr - chunk->start_addr) >> pool->min_alloc_order);
		while (nbits--)
			__clear_bit(bit++, chunk->bits);
		found = true;
		break;
	}
	read_unlock(&pool->lock);
	BUG_ON(!found);
}
}
