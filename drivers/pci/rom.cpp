// Expansion ROMs: switching the decode on and off, mapping the image for a reader, and the
// length of the images it holds.
#include <asm/io.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

// The legacy video BIOS copy the boot display's ROM is read from.
#define PCI_ROM_SHADOW_START 0xc0000
#define PCI_ROM_SHADOW_SIZE 0x20000

namespace {
u8 rom_byte(const void *rom, u64 off) { return *((const volatile u8 *)rom + off); }
u16 rom_word(const void *rom, u64 off) { return (u16)(rom_byte(rom, off) | rom_byte(rom, off + 1) << 8); }
}

extern "C" {

int pci_enable_rom(pci_dev *pdev)
{
	resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (!res->flags)
		return -1;
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~PCI_ROM_ADDRESS_MASK;
	rom_addr |= (u32)res->start | PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
	return 0;
}

void pci_disable_rom(pci_dev *pdev)
{
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
}

// The images are chained by their own lengths; a device decides those, so nothing outside the
// size bytes at rom is read and a zero length ends the walk.
size_t pci_get_rom_size(pci_dev *pdev, void *rom, size_t size)
{
	u64 image = 0;
	for (;;) {
		if (image + 2 > size)
			break;
		if (rom_byte(rom, image) != 0x55) {
			dev_err(&pdev->dev, "Invalid ROM contents\n");
			break;
		}
		if (rom_byte(rom, image + 1) != 0xaa || image + 0x1a > size)
			break;
		u64 pds = image + rom_word(rom, image + 0x18);
		if (pds + 0x16 > size)
			break;
		if (rom_byte(rom, pds) != 'P' || rom_byte(rom, pds + 1) != 'C' ||
			rom_byte(rom, pds + 2) != 'I' || rom_byte(rom, pds + 3) != 'R')
			break;
		bool last_image = rom_byte(rom, pds + 0x15) & 0x80;
		u16 length = rom_word(rom, pds + 0x10);
		if (!length)
			break;
		image += (u64)length * 512;
		if (last_image)
			break;
	}
	return image < size ? (size_t)image : size;
}

void *pci_map_rom(pci_dev *pdev, size_t *size)
{
	resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	resource_size_t start;
	if (res->flags & RES_ROM_SHADOW) {
		start = PCI_ROM_SHADOW_START;
		*size = PCI_ROM_SHADOW_SIZE;
	} else {
		if (res->flags & (RES_ROM_COPY | RES_ROM_BIOS_COPY)) {
			*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
			return (void *)(unsigned long)pci_resource_start(pdev, PCI_ROM_RESOURCE);
		}
		if (!res->parent && pci_assign_resource(pdev, PCI_ROM_RESOURCE))
			return nullptr;
		start = pci_resource_start(pdev, PCI_ROM_RESOURCE);
		*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
		if (*size == 0)
			return nullptr;
		pci_enable_rom(pdev);
	}
	void *rom = ioremap(start, *size);
	if (!rom) {
		if (!(res->flags & (RES_ROM_ENABLE | RES_ROM_SHADOW | RES_ROM_COPY)))
			pci_disable_rom(pdev);
		return nullptr;
	}
	*size = pci_get_rom_size(pdev, rom, *size);
	return rom;
}

void pci_unmap_rom(pci_dev *pdev, void *rom)
{
	resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (res->flags & (RES_ROM_COPY | RES_ROM_BIOS_COPY))
		return;
	iounmap(rom);
	// A ROM the firmware or a driver had decoding stays so.
	if (!(res->flags & (RES_ROM_ENABLE | RES_ROM_SHADOW)))
		pci_disable_rom(pdev);
}

void pci_cleanup_rom(pci_dev *pdev)
{
	resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (res->flags & RES_ROM_COPY) {
		kfree((void *)(unsigned long)res->start);
		res->flags &= ~RES_ROM_COPY;
		res->start = 0;
		res->end = 0;
	}
}

}
