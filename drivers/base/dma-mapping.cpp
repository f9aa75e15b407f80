// Managed DMA buffers: freed with the device's other managed resources.
#include <quorv/devres.h>

#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/export.h>

namespace {

struct dma_devres {
	size_t size;
	void *vaddr;
	dma_addr_t dma_handle;
};

void dmam_coherent_release(device *dev, void *res)
{
	auto *this_ = (dma_devres *)res;
	dma_free_coherent(dev, this_->size, this_->vaddr, this_->dma_handle);
}

// The buffer is known by its memory; a size or bus address that differs is the caller's slip.
int dmam_match(device *, void *res, void *match_data)
{
	auto *this_ = (dma_devres *)res, *match = (dma_devres *)match_data;
	if (this_->vaddr != match->vaddr)
		return 0;
	WARN_ON(this_->size != match->size || this_->dma_handle != match->dma_handle);
	return 1;
}

void *dmam_alloc(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	auto *dr = (dma_devres *)devres_alloc(dmam_coherent_release, sizeof(dma_devres), gfp);
	if (!dr)
		return nullptr;
	void *vaddr = dma_alloc_coherent(dev, size, dma_handle, gfp);
	if (!vaddr) {
		devres_free(dr);
		return nullptr;
	}
	dr->vaddr = vaddr;
	dr->dma_handle = *dma_handle;
	dr->size = size;
	devres_add(dev, dr);
	return vaddr;
}

void dmam_free(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	dma_devres match_data = {size, vaddr, dma_handle};
	dma_free_coherent(dev, size, vaddr, dma_handle);
	WARN_ON(devres_destroy(dev, dmam_coherent_release, dmam_match, &match_data));
}

} // namespace

extern "C" {

void *dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp);
}
EXPORT_SYMBOL(dmam_alloc_coherent);

void dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	dmam_free(dev, size, vaddr, dma_handle);
}
EXPORT_SYMBOL(dmam_free_coherent);

// Every buffer of this machine is coherent: the non-coherent kind is the same allocation.
void *dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp);
}
EXPORT_SYMBOL(dmam_alloc_noncoherent);

void dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	dmam_free(dev, size, vaddr, dma_handle);
}
EXPORT_SYMBOL(dmam_free_noncoherent);

} // extern "C"
