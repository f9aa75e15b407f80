// General allocator for special memory pools (on-chip SRAM, uncached areas): chunks of
// address space handed out in granules of 2^min_alloc_order bytes, tracked by bitmaps.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

extern "C" {
struct gen_pool {
	rwlock_t lock;        // write: adding chunks; read: allocating and freeing
	list_head chunks;
	int min_alloc_order;  // log2 of the granule size
};

struct gen_pool_chunk {
	spinlock_t lock;
	list_head next_chunk;
	unsigned long start_addr;
	unsigned long end_addr;  // one past the last byte
	unsigned long bits[];    // one bit per granule, set while allocated
};

gen_pool *gen_pool_create(int min_alloc_order, int nid);
// 0, or -1 when the chunk record cannot be allocated.
int gen_pool_add(gen_pool *pool, unsigned long addr, size_t size, int nid);
void gen_pool_destroy(gen_pool *pool);
// The address of size bytes (granules rounded up), or 0.
unsigned long gen_pool_alloc(gen_pool *pool, size_t size);
void gen_pool_free(gen_pool *pool, unsigned long addr, size_t size);
}
