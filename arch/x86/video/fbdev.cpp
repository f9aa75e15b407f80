// Which framebuffer is the boot display: the one on the PCI display whose ROM the firmware
// shadowed, as the "boot_vga" file of that device says; and the monitor block the loader read.
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/pci.h>

#include <asm/bootparam.h>
#include <asm/setup.h>

extern "C" {

int fb_is_primary_device(fb_info *info)
{
	device *dev = info->device;
	// Only a PCI device's record carries the boot display mark.
	if (!dev || dev->bus != &pci_bus_type)
		return 0;
	return pci_is_boot_display(to_pci_dev(dev)) ? 1 : 0;
}
EXPORT_SYMBOL(fb_is_primary_device);

// The loader's copy of the monitor's EDID block belongs to the boot display only.
const unsigned char *fb_firmware_edid(device *device)
{
	if (!device || device->bus != &pci_bus_type)
		return nullptr;
	if (!pci_is_boot_display(to_pci_dev(device)))
		return nullptr;
	return edid_info.dummy;
}
EXPORT_SYMBOL(fb_firmware_edid);

}  // extern "C"
