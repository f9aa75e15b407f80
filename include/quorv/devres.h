// Managed device resources: records tied to a device and released with it, newest first,
// when probing fails, the driver is unbound or the device is deleted.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
struct device;

typedef void (*dr_release_t)(device *dev, void *res);
typedef int (*dr_match_t)(device *dev, void *res, void *match_data);

// Lies directly before the data a caller of devres_alloc sees.
struct devres_node {
	list_head entry;  // in the device's devres_head
	dr_release_t release;
};

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp);
void devres_free(void *res);
void devres_add(device *dev, void *res);
void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data);
void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data);

// Groups bracket records so they can be released or dropped together; id null: the
// group's own address (open) or the newest open group (the others).
void *devres_open_group(device *dev, void *id, gfp_t gfp);
void devres_close_group(device *dev, void *id);
void devres_remove_group(device *dev, void *id);
int devres_release_group(device *dev, void *id);
// devres_release_all is the device core's call (quorv/device.h).

void *devm_kzalloc(device *dev, size_t size, gfp_t gfp);
void devm_kfree(device *dev, void *p);

// Per-device coherent memory pools, which coherent DMA allocation tries first.
#define DMA_MEMORY_MAP 0x01
#define DMA_MEMORY_IO 0x02
#define DMA_MEMORY_INCLUDES_CHILDREN 0x04
#define DMA_MEMORY_EXCLUSIVE 0x08

struct dma_coherent_mem {
	void *virt_base;
	u32 device_base;
	int size;  // in pages
	int flags;
	unsigned long *bitmap;
};

int dma_declare_coherent_memory(device *dev, dma_addr_t bus_addr, dma_addr_t device_addr, size_t size,
				int flags);
void dma_release_declared_memory(device *dev);
void *dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr, size_t size);
int dma_alloc_from_coherent(device *dev, ssize_t size, dma_addr_t *dma_handle, void **ret);
int dma_release_from_coherent(device *dev, int order, void *vaddr);
int dmam_declare_coherent_memory(device *dev, dma_addr_t bus_addr, dma_addr_t device_addr, size_t size,
				 int flags);
void dmam_release_declared_memory(device *dev);
// Managed DMA buffers: freed with the device, or at once (by their memory) with their record.
void *dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);
void *dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);

// Managed device memory mappings and port cookies.
void *devm_ioremap(device *dev, resource_size_t offset, unsigned long size);
void *devm_ioremap_nocache(device *dev, resource_size_t offset, unsigned long size);
void devm_iounmap(device *dev, void *addr);
}
