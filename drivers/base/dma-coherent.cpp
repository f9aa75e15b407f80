// Per-device coherent memory pools: a device's own memory window, handed out in naturally
// aligned runs of pages before coherent allocation falls back to ordinary memory.
#include <quorv/devres.h>

#include <asm/io.h>
#include <asm/page_types.h>
#include <quorv/bitmap.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

void dmam_coherent_decl_release(device *dev, void *) { dma_release_declared_memory(dev); }

u64 pool_bytes(const dma_coherent_mem *mem) { return (u64)mem->size << PAGE_SHIFT; }

} // namespace

extern "C" {

int dma_declare_coherent_memory(device *dev, dma_addr_t bus_addr, dma_addr_t device_addr, size_t size, int flags)
{
	// A pool of less than one page could never serve an allocation.
	int pages = size >> PAGE_SHIFT;
	if (!(flags & (DMA_MEMORY_MAP | DMA_MEMORY_IO)) || !size || !pages || dev->dma_mem)
		return 0;

	void *mem_base = ioremap_nocache(bus_addr, size);
	if (!mem_base)
		return 0;
	auto *mem = (dma_coherent_mem *)kzalloc(sizeof(dma_coherent_mem), GFP_KERNEL);
	if (!mem)
		goto unmap;
	mem->bitmap = (unsigned long *)kzalloc(BITS_TO_LONGS(pages) * sizeof(long), GFP_KERNEL);
	if (!mem->bitmap)
		goto free_mem;
	mem->virt_base = mem_base;
	mem->device_base = device_addr;
	mem->size = pages;
	mem->flags = flags;
	dev->dma_mem = mem;
	return (flags & DMA_MEMORY_MAP) ? DMA_MEMORY_MAP : DMA_MEMORY_IO;

free_mem:
	kfree(mem);
unmap:
	iounmap(mem_base);
	return 0;
}

void dma_release_declared_memory(device *dev)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return;
	dev->dma_mem = nullptr;
	iounmap(mem->virt_base);
	kfree(mem->bitmap);
	kfree(mem);
}

void *dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr, size_t size)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return ERR_PTR(-EINVAL);
	size += device_addr & ~PAGE_MASK;
	int order = get_order(size);
	// The bitmap knows nothing of its length: keep the run inside the pool.
	if (device_addr < mem->device_base)
		return ERR_PTR(-EINVAL);
	u32 pos = (device_addr - mem->device_base) >> PAGE_SHIFT;
	if (pos >= (u32)mem->size || (1u << order) > (u32)mem->size - pos)
		return ERR_PTR(-EINVAL);
	int err = bitmap_allocate_region(mem->bitmap, pos, order);
	if (err)
		return ERR_PTR(err);
	return (char *)mem->virt_base + (pos << PAGE_SHIFT);
}
EXPORT_SYMBOL(dma_mark_declared_memory_occupied);

int dma_alloc_from_coherent(device *dev, ssize_t size, dma_addr_t *dma_handle, void **ret)
{
	if (!dev || !dev->dma_mem)
		return 0;
	dma_coherent_mem *mem = dev->dma_mem;
	*ret = nullptr;
	if (size < 0 || (u64)size > pool_bytes(mem))
		return mem->flags & DMA_MEMORY_EXCLUSIVE;
	int order = get_order(size);
	int pageno = bitmap_find_free_region(mem->bitmap, mem->size, order);
	if (pageno < 0)
		return mem->flags & DMA_MEMORY_EXCLUSIVE;
	*dma_handle = mem->device_base + (pageno << PAGE_SHIFT);
	*ret = (char *)mem->virt_base + (pageno << PAGE_SHIFT);
	memset(*ret, 0, size);
	return 1;
}

int dma_release_from_coherent(device *dev, int order, void *vaddr)
{
	dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem)
		return 0;
	char *base = (char *)mem->virt_base;
	if ((char *)vaddr < base || (u64)((char *)vaddr - base) >= pool_bytes(mem))
		return 0;
	int page = ((char *)vaddr - base) >> PAGE_SHIFT;
	bitmap_release_region(mem->bitmap, page, order);
	return 1;
}

int dmam_declare_coherent_memory(device *dev, dma_addr_t bus_addr, dma_addr_t device_addr, size_t size, int flags)
{
	void *res = devres_alloc(dmam_coherent_decl_release, 0, GFP_KERNEL);
	if (!res)
		return -ENOMEM;
	int rc = dma_declare_coherent_memory(dev, bus_addr, device_addr, size, flags);
	if (rc)
		devres_add(dev, res);
	else
		devres_free(res);
	return rc;
}
EXPORT_SYMBOL(dmam_declare_coherent_memory);

// Drops the record only: the pool stays until dma_release_declared_memory.
void dmam_release_declared_memory(device *dev)
{
	WARN_ON(devres_destroy(dev, dmam_coherent_decl_release, nullptr, nullptr));
}
EXPORT_SYMBOL(dmam_release_declared_memory);

} // extern "C"
