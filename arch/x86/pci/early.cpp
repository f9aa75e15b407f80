// Early PCI configuration access through the type-1 address and data ports.
#include <asm/io.h>
#include <asm/pci-direct.h>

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

}
