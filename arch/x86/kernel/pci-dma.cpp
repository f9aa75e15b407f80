// DMA set-up of the platform: which masks a device may use, coherent buffers, the "iommu="
// option and the choice of the mapping table at start-up.
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmar.h>
#include <quorv/export.h>
#include <quorv/intel-iommu.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include <asm/irqflags.h>

namespace {

// The ISA-reachable 16 MB: the least a device gets, and the DMA zone's limit.
constexpr u64 isa_dma_mask = DMA_BIT_MASK(24);

// Each word of "iommu=" is compared by prefix against every entry, in this order, so one word
// may match several ("forcesac" also matches "force").
struct iommu_word {
	const char *prefix;
	int *var;
	int value;
	int *var2;  // a second switch the word sets, or none
	int value2;
	bool stop;  // the rest of the list is not read
};

constexpr iommu_word iommu_words[] = {
	{"off", &no_iommu, 1, nullptr, 0},
	{"force", &force_iommu, 1, nullptr, 0},
	{"noforce", &iommu_merge, 0, &force_iommu, 0},
	{"biomerge", &iommu_merge, 1, &force_iommu, 1},
	{"panic", &panic_on_overflow, 1, nullptr, 0},
	{"nopanic", &panic_on_overflow, 0, nullptr, 0},
	{"merge", &iommu_merge, 1, &force_iommu, 1},
	{"nomerge", &iommu_merge, 0, nullptr, 0},
	{"forcesac", &iommu_sac_force, 1, nullptr, 0},
	{"allowdac", &forbid_dac, 0, nullptr, 0},
	{"nodac", &forbid_dac, 1, nullptr, 0},
	{"usedac", &forbid_dac, -1, nullptr, 0, true},
	{"pt", &iommu_pass_through, 1, nullptr, 0},
};

bool has_prefix(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }
}  // namespace

extern "C" {

const dma_map_ops *dma_ops;
EXPORT_SYMBOL(dma_ops);
int forbid_dac;
int iommu_sac_force;
int no_iommu;
int force_iommu;
int iommu_merge;
int panic_on_overflow;
int iommu_pass_through;
int iommu_detected;
dma_addr_t bad_dma_address;
EXPORT_SYMBOL(bad_dma_address);

device x86_dma_fallback_dev = {
	.init_name = "fallback device",
	.dma_mask = &x86_dma_fallback_dev.coherent_dma_mask,
	.coherent_dma_mask = isa_dma_mask,
};

int dma_supported(device *dev, u64 mask)
{
	const dma_map_ops *ops = get_dma_ops(dev);

	if (mask > DMA_BIT_MASK(32) && forbid_dac > 0) {
		dev_info(dev, "PCI: Disallowing DAC for device\n");
		return 0;
	}
	if (ops && ops->dma_supported)
		return ops->dma_supported(dev, mask);
	if (mask < isa_dma_mask)
		return 0;
	if (iommu_sac_force && mask >= DMA_BIT_MASK(40)) {
		dev_info(dev, "Force SAC with mask %llx\n", (unsigned long long)mask);
		return 0;
	}
	return 1;
}

int dma_set_mask(device *dev, u64 mask)
{
	if (!dev->dma_mask || !dma_supported(dev, mask))
		return -EIO;
	*dev->dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_mask);

void *dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	void *memory;

	gfp &= ~(GFP_DMA | GFP_HIGHMEM | GFP_DMA32);
	if (dma_alloc_from_coherent(dev, size, dma_handle, &memory))
		return memory;
	if (!dev)
		dev = &x86_dma_fallback_dev;
	if (!dev->dma_mask || !*dev->dma_mask)
		return nullptr;
	// Nothing installed yet is as good as a table without the slot.
	if (!ops || !ops->alloc_coherent)
		return nullptr;
	u32 coherent = (u32)dev->coherent_dma_mask;
	if (coherent && coherent <= isa_dma_mask)
		gfp |= GFP_DMA;
	return ops->alloc_coherent(dev, size, dma_handle, gfp);
}
EXPORT_SYMBOL(dma_alloc_coherent);

void dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t bus)
{
	const dma_map_ops *ops = get_dma_ops(dev);

	WARN_ON(irqs_disabled());
	if (dma_release_from_coherent(dev, get_order(size), vaddr))
		return;
	if (ops && ops->free_coherent)
		ops->free_coherent(dev, size, vaddr, bus);
}
EXPORT_SYMBOL(dma_free_coherent);

void *dma_generic_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_addr, gfp_t flag)
{
	u64 mask = (u32)dev->coherent_dma_mask;
	if (!mask)
		mask = (flag & GFP_DMA) ? isa_dma_mask : DMA_BIT_MASK(32);
	flag |= GFP_ZERO;
	unsigned int order = get_order(size);

	for (;;) {
		page *pg = alloc_pages(flag, order);
		if (!pg)
			return nullptr;
		u64 addr = (u64)page_to_pfn(pg) << PAGE_SHIFT;
		// The last byte must be reachable: a buffer ending right at the mask still is.
		if (addr + size - (size ? 1 : 0) <= mask) {
			*dma_addr = addr;
			return page_address(pg);
		}
		free_pages((unsigned long)page_address(pg), order);
		if (mask == DMA_BIT_MASK(32) || (flag & GFP_DMA))
			return nullptr;
		flag = (flag & ~GFP_DMA32) | GFP_DMA;
	}
}

int iommu_setup(char *p)
{
	iommu_merge = 1;
	if (!p)
		return -EINVAL;
	while (*p) {
		for (const iommu_word &w : iommu_words) {
			if (!has_prefix(p, w.prefix))
				continue;
			*w.var = w.value;
			if (w.var2)
				*w.var2 = w.value2;
			if (w.stop)
				return 1;
		}
		p += strcspn(p, ",");
		if (*p == ',')
			p++;
	}
	return 0;
}
early_param("iommu", iommu_setup);

void pci_iommu_alloc(void) { detect_intel_iommu(); }

int __init pci_iommu_init(void)
{
	intel_iommu_init();
	no_iommu_init();
	return 0;
}
rootfs_initcall(pci_iommu_init);

void pci_iommu_shutdown(void) {}

// VIA bridges lose data on dual-address cycles: keep every device to 32-bit masks.
void via_no_dac(pci_dev *dev)
{
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI && forbid_dac == 0) {
		dev_info(&dev->dev, "disabling DAC on VIA PCI bridge\n");
		forbid_dac = 1;
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1106, PCI_ANY_ID, via_no_dac);

}  // extern "C"
