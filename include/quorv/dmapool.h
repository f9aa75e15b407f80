// DMA pools: small aligned blocks of coherent DMA memory for a device.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/types.h>

extern "C" {
struct device;
struct dma_pool;

// Blocks of size bytes (rounded up to align, a power of two or 0), none crossing a multiple of
// boundary (a power of two at least size, or 0 for none); null on bad arguments.
dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary);
void dma_pool_destroy(dma_pool *pool);
void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle);
// A block the pool did not hand out, or one freed already, is refused with a report.
void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t addr);
// The same, destroyed with the device's driver.
dma_pool *dmam_pool_create(const char *name, device *dev, size_t size, size_t align, size_t allocation);
void dmam_pool_destroy(dma_pool *pool);
}
