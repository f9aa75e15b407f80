// VT-d DMA remapping: the "intel_iommu=" option and the start of the engine's set-up, which
// reads the firmware's table and resolves its device scopes.
#include <quorv/dma-mapping.h>
#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/intel-iommu.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

int dmar_map_gfx = 1;
int dmar_forcedac;
int intel_iommu_strict;

int intel_iommu_setup(char *str)
{
	if (!str || !*str)
		return -EINVAL;
	while (*str) {
		if (!strncmp(str, "on", 2)) {
			dmar_disabled = 0;
			printk(KERN_INFO "Intel-IOMMU: enabled\n");
		} else if (!strncmp(str, "off", 3)) {
			dmar_disabled = 1;
			printk(KERN_INFO "Intel-IOMMU: disabled\n");
		} else if (!strncmp(str, "igfx_off", 8)) {
			dmar_map_gfx = 0;
			printk(KERN_INFO "Intel-IOMMU: disable GFX device mapping\n");
		} else if (!strncmp(str, "forcedac", 8)) {
			printk(KERN_INFO "Intel-IOMMU: Forcing DAC for PCI devices\n");
			dmar_forcedac = 1;
		} else if (!strncmp(str, "strict", 6)) {
			printk(KERN_INFO "Intel-IOMMU: disable batched IOTLB flush\n");
			intel_iommu_strict = 1;
		}
		str += strcspn(str, ",");
		while (*str == ',')
			str++;
	}
	return 1;
}

int intel_iommu_init(void)
{
	if (dmar_table_init())
		return -ENODEV;
	if (dmar_dev_scope_init())
		return -ENODEV;
	if (no_iommu || dmar_disabled)
		return -ENODEV;
	// The remapping engine (domains, page tables, translation on) is not built: the units
	// stay as the firmware left them and DMA goes untranslated.
	return -ENODEV;
}

}  // extern "C"

__setup("intel_iommu=", intel_iommu_setup);
