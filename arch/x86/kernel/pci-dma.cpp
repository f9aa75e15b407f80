// The DMA masks of devices. There is no remapping table here: bus addresses are physical,
// so only the platform's limits on the mask apply.
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/printk.h>

extern "C" {

int forbid_dac;
int iommu_sac_force;

int dma_supported(device *dev, u64 mask)
{
	if (mask > 0xffffffffull && forbid_dac > 0) {
		dev_info(dev, "PCI: Disallowing DAC for device\n");
		return 0;
	}
	// The ISA-reachable 16 MB is the least any device gets.
	if (mask < 0xffffff)
		return 0;
	if (iommu_sac_force && mask >= 0xffffffffffull) {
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

}  // extern "C"
