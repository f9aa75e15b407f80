// A device's "rom" file: the expansion ROM's images, readable once something was written to
// the file ("0" and a newline turns reads off again).
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/slab.h>
#include <quorv/sysfs.h>

#include "pci_internal.h"

namespace {
// Serves a device's expansion ROM through a binary sysfs file. pci_create_rom_file allocates the
// attribute and pci_remove_rom_file frees it; in between, write_rom just sets a switch in the
// device, which read_rom checks. A read maps the ROM, copies the part asked for and unmaps it, so
// no mapping is held between reads.
ssize_t read_rom(kobject *kobj, bin_attribute *, char *buf, loff_t off, size_t count)
{
	pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	if (!pdev->rom_attr_enabled)
		return -EINVAL;
	size_t size;
	void *rom = pci_map_rom(pdev, &size);
	// A mapping can succeed with size 0 when no valid image is found, and it still has to be
	// undone.
	if (!rom || !size) {
		if (rom)
			pci_unmap_rom(pdev, rom);
		return -EIO;
	}
	if (off < 0 || (u64)off >= size) {
		count = 0;
	} else {
		// With 0x8000 bytes of images, a read of 0x1000 at 0x7f00 returns 0x100.
		if ((u64)off + count > size)
			count = size - (size_t)off;
		const volatile u8 *src = static_cast<const volatile u8 *>(rom) + off;
		for (size_t i = 0; i < count; i++)
			buf[i] = (char)src[i];
	}
	pci_unmap_rom(pdev, rom);
	return (ssize_t)count;
}

ssize_t write_rom(kobject *kobj, bin_attribute *, char *buf, loff_t off, size_t count)
{
	pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	// Only the exact two bytes at offset 0 switch reads off; "0" without the newline switches them
	// on.
	pdev->rom_attr_enabled = !(off == 0 && count == 2 && buf[0] == '0' && buf[1] == '\n');
	return (ssize_t)count;
}
}

extern "C" {

int pci_create_rom_file(pci_dev *pdev)
{
	size_t rom_size = (size_t)pci_resource_len(pdev, PCI_ROM_RESOURCE);
	// Must come before the zero test: a shadowed ROM is read from the fixed 128 KB copy, whatever
	// its BAR length.
	if (pdev->resource[PCI_ROM_RESOURCE].flags & RES_ROM_SHADOW)
		rom_size = 0x20000;
	if (!rom_size)
		return 0;
	bin_attribute *attr = static_cast<bin_attribute *>(kzalloc(sizeof(*attr), GFP_ATOMIC));
	if (!attr)
		return -ENOMEM;
	attr->attr.name = "rom";
	attr->attr.mode = 0400;
	attr->size = rom_size;
	attr->read = read_rom;
	attr->write = write_rom;
	int retval = sysfs_create_bin_file(&pdev->dev.kobj, attr);
	if (retval) {
		kfree(attr);
		return retval;
	}
	// Stored only once the file exists, so removal can take null to mean there is nothing to undo.
	pdev->rom_attr = attr;
	return 0;
}

void pci_remove_rom_file(pci_dev *pdev)
{
	if (!pdev->rom_attr)
		return;
	// The file goes first, because sysfs uses the attribute until then.
	sysfs_remove_bin_file(&pdev->dev.kobj, pdev->rom_attr);
	kfree(pdev->rom_attr);
	pdev->rom_attr = nullptr;
}

}
