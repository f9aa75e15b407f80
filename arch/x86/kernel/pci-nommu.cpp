// DMA mapping without an IOMMU: a bus address is the physical address, and all a mapping can
// do is check that the device reaches it.
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>

namespace {

// A device without a mask pointer reaches nothing; no device at all means no limit. The last
// byte must lie within the mask (a buffer ending exactly at it is reachable).
bool check_addr(const char *name, device *hwdev, dma_addr_t bus, size_t size)
{
	if (!hwdev)
		return true;
	if (!hwdev->dma_mask)
		return false;
	u64 mask = *hwdev->dma_mask;
	if (bus + size - (size ? 1 : 0) <= mask)
		return true;
	if (mask >= DMA_BIT_MASK(32))
		printk(KERN_ERR "nommu_%s: overflow %llx+%zu of device mask %llx\n", name,
		       (unsigned long long)bus, size, (unsigned long long)mask);
	return false;
}

dma_addr_t page_bus(const page *pg) { return (dma_addr_t)page_to_pfn(pg) << PAGE_SHIFT; }

dma_addr_t nommu_map_page(device *dev, page *pg, unsigned long offset, size_t size,
			  dma_data_direction, dma_attrs *)
{
	dma_addr_t bus = page_bus(pg) + offset;
	WARN_ON(size == 0);
	if (!check_addr("map_single", dev, bus, size))
		return bad_dma_address;
	return bus;
}

int nommu_map_sg(device *hwdev, scatterlist *sg, int nents, dma_data_direction, dma_attrs *)
{
	WARN_ON(nents == 0 || sg[0].length == 0);
	scatterlist *s;
	int i;
	for_each_sg(sg, s, nents, i) {
		BUG_ON(!sg_page(s));
		s->dma_address = page_bus(sg_page(s)) + s->offset;
		if (!check_addr("map_sg", hwdev, s->dma_address, s->length))
			return 0;
		s->dma_length = s->length;
	}
	return nents;
}

void nommu_free_coherent(device *, size_t size, void *vaddr, dma_addr_t)
{
	free_pages((unsigned long)vaddr, get_order(size));
}

// The processor's caches snoop DMA: nothing to write back before the device reads.
void nommu_sync_single_for_device(device *, dma_addr_t, size_t, dma_data_direction) {}
void nommu_sync_sg_for_device(device *, scatterlist *, int, dma_data_direction) {}

}  // namespace

extern "C" {

const dma_map_ops nommu_dma_ops = {
	.alloc_coherent = dma_generic_alloc_coherent,
	.free_coherent = nommu_free_coherent,
	.map_page = nommu_map_page,
	.map_sg = nommu_map_sg,
	.sync_single_for_device = nommu_sync_single_for_device,
	.sync_sg_for_device = nommu_sync_sg_for_device,
	.is_phys = 1,
};

void __init no_iommu_init(void)
{
	if (dma_ops)
		return;
	force_iommu = 0;
	dma_ops = &nommu_dma_ops;
}

}  // extern "C"
