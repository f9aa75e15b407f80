// Early PCI configuration access through the type-1 address and data ports.
#include <asm/io.h>
#include <asm/pci-direct.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

#define PCI_CONF1_ADDRESS 0xcf8
#define PCI_CONF1_DATA 0xcfc

namespace {
u32 conf1_address(u8 bus, u8 slot, u8 func, u8 offset)
{
	return 0x80000000u | ((u32)bus << 16) | ((u32)(slot & 0x1f) << 11) | ((u32)(func & 7) << 8) |
	       (offset & 0xfc);
}
}

extern "C" {

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	return inl(PCI_CONF1_DATA);
}

u16 read_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	return inw(PCI_CONF1_DATA + (offset & 2));
}

u8 read_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	return inb(PCI_CONF1_DATA + (offset & 3));
}

void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	outl(val, PCI_CONF1_DATA);
}

void write_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset, u8 val)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	outb(val, PCI_CONF1_DATA + (offset & 3));
}

void write_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset, u16 val)
{
	outl(conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS);
	outw(val, PCI_CONF1_DATA + (offset & 2));
}

int early_pci_allowed(void)
{
	return (pci_probe & (PCI_OPT_CONF1 | PCI_OPT_NOEARLY)) == PCI_OPT_CONF1;
}

void early_dump_pci_device(u8 bus, u8 slot, u8 func)
{
	printk(KERN_INFO "pci 0000:%02x:%02x.%d config space:", bus, slot, func);
	for (int i = 0; i < 256; i += 4) {
		if (!(i & 0x0f))
			printk(KERN_CONT "\n  %02x:", i);
		u32 val = read_pci_config(bus, slot, func, (u8)i);
		for (int j = 0; j < 4; j++) {
			printk(KERN_CONT " %02x", val & 0xff);
			val >>= 8;
		}
	}
	printk(KERN_CONT "\n");
}

void early_dump_pci_devices(void)
{
	if (!early_pci_allowed())
		return;
	for (int bus = 0; bus < 256; bus++)
		for (int slot = 0; slot < 32; slot++)
			for (int func = 0; func < 8; func++) {
				if (read_pci_config((u8)bus, (u8)slot, (u8)func, PCI_CLASS_REVISION) == 0xffffffff)
					continue;
				early_dump_pci_device((u8)bus, (u8)slot, (u8)func);
				if (func == 0 &&
				    !(read_pci_config_byte((u8)bus, (u8)slot, 0, PCI_HEADER_TYPE) & 0x80))
					break;
			}
}

}
