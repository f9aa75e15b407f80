// Which bus addresses a device can reach and how kernel memory becomes a bus address: the
// masks drivers set, the one table of mapping operations chosen at start-up, and coherent
// buffers.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/types.h>

// The mask of a device that drives n address lines.
#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))

struct device;
struct page;
struct pci_dev;
struct scatterlist;

extern "C" {
enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

struct dma_attrs {
	unsigned long flags;
};

// The mapping operations of the platform: identity without an IOMMU, a remapping table
// otherwise. Empty slots are allowed; callers check.
struct dma_map_ops {
	void *(*alloc_coherent)(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
	void (*free_coherent)(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);
	dma_addr_t (*map_page)(device *dev, page *pg, unsigned long offset, size_t size,
			       dma_data_direction dir, dma_attrs *attrs);
	void (*unmap_page)(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir,
			   dma_attrs *attrs);
	int (*map_sg)(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *attrs);
	void (*unmap_sg)(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *attrs);
	void (*sync_single_for_cpu)(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
	void (*sync_single_for_device)(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
	void (*sync_single_range_for_cpu)(device *dev, dma_addr_t addr, unsigned long offset, size_t size,
					  dma_data_direction dir);
	void (*sync_single_range_for_device)(device *dev, dma_addr_t addr, unsigned long offset,
					     size_t size, dma_data_direction dir);
	void (*sync_sg_for_cpu)(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
	void (*sync_sg_for_device)(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
	int (*mapping_error)(device *dev, dma_addr_t addr);
	int (*dma_supported)(device *dev, u64 mask);
	int (*set_dma_mask)(device *dev, u64 mask);
	int is_phys;  // 1: bus addresses are physical addresses
};

// The table in use: none until the IOMMU set-up or no_iommu_init installs one.
extern const dma_map_ops *dma_ops;
// Identity mappings, checked only against the device's mask.
extern const dma_map_ops nommu_dma_ops;
// Stands in for a missing device in coherent allocations: ISA reach (16 MB).
extern device x86_dma_fallback_dev;

// >0: no mask above 32 bits (dual-address cycles off); -1: explicitly allowed.
extern int forbid_dac;
// Refuse masks of 40 bits or more, so devices keep to single-address cycles.
extern int iommu_sac_force;
// The "iommu=" switches; only an IOMMU's own operations act on the last five.
extern int no_iommu;
extern int force_iommu;
extern int iommu_merge;
extern int panic_on_overflow;
extern int iommu_pass_through;
// A remapping unit was found early in boot.
extern int iommu_detected;
// The bus address a failed single mapping returns.
extern dma_addr_t bad_dma_address;

// 1 when dev can use mask, else 0.
int dma_supported(device *dev, u64 mask);
// Stores mask into the device's mask: -EIO without a mask pointer or for a mask it cannot use.
int dma_set_mask(device *dev, u64 mask);
// Memory the device and the processor see alike, below the device's coherent mask; dev may
// be null (ISA reach).
void *dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t bus);
// Zeroed whole pages below the coherent mask, from the DMA zone if the first try lands above.
void *dma_generic_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_addr, gfp_t flag);

// Maps a socket buffer's linear part and every fragment for the device's DMA (its dma_head and
// dma_maps): 0, or -ENOMEM with nothing left mapped; and takes the mappings down again.
int skb_dma_map(device *dev, struct sk_buff *skb, dma_data_direction dir);
void skb_dma_unmap(device *dev, struct sk_buff *skb, dma_data_direction dir);

void no_iommu_init(void);
void pci_iommu_alloc(void);
int pci_iommu_init(void);
void pci_iommu_shutdown(void);
// The "iommu=" early option: 0 when the whole list was read, 1 when "usedac" ended it.
int iommu_setup(char *p);
// Final-phase quirk of VIA bridges: forbids dual-address cycles for every device.
void via_no_dac(pci_dev *dev);
}

inline const dma_map_ops *get_dma_ops(device *) { return dma_ops; }

// A table without its own check fails a mapping by handing out bad_dma_address.
inline int dma_mapping_error(device *dev, dma_addr_t addr)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	if (ops && ops->mapping_error)
		return ops->mapping_error(dev, addr);
	return addr == bad_dma_address;
}
