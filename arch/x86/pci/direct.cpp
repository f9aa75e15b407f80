// Configuration mechanisms #1 and #2 through the I/O ports, and the probe that picks one.
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/reboot.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {
constexpr int conf1_addr_port = 0xcf8;
constexpr int conf1_data_port = 0xcfc;

// Register bits 8-11 go to address bits 24-27: the extended-register encoding.
u32 conf1_address(unsigned int bus, unsigned int devfn, int reg)
{
	return 0x80000000u | (bus << 16) | (devfn << 8) | (reg & 0xfc) | ((u32)(reg & 0xf00) << 16);
}

constexpr int conf2_port(unsigned int dev, int reg) { return (int)(0xc000 | (dev << 8) | reg); }
}

extern "C" {

int pci_conf1_read(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 4095) {
		*value = ~0u;
		return -EINVAL;
	}
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	outl(conf1_address(bus, devfn, reg), conf1_addr_port);
	switch (len) {
	case 1:
		*value = inb(conf1_data_port + (reg & 3));
		break;
	case 2:
		*value = inw(conf1_data_port + (reg & 2));
		break;
	case 4:
		*value = inl(conf1_data_port);
		break;
	}
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

int pci_conf1_write(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 4095)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	outl(conf1_address(bus, devfn, reg), conf1_addr_port);
	switch (len) {
	case 1:
		outb((u8)value, conf1_data_port + (reg & 3));
		break;
	case 2:
		outw((u16)value, conf1_data_port + (reg & 2));
		break;
	case 4:
		outl(value, conf1_data_port);
		break;
	}
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

int pci_conf2_read(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 255) {
		*value = ~0u;
		return -EINVAL;
	}
	unsigned int dev = PCI_SLOT(devfn), fn = PCI_FUNC(devfn);
	if (dev & 0x10)
		return PCIBIOS_DEVICE_NOT_FOUND;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	outb((u8)(0xf0 | (fn << 1)), 0xcf8);
	outb((u8)bus, 0xcfa);
	switch (len) {
	case 1:
		*value = inb(conf2_port(dev, reg));
		break;
	case 2:
		*value = inw(conf2_port(dev, reg));
		break;
	case 4:
		*value = inl(conf2_port(dev, reg));
		break;
	}
	outb(0, 0xcf8);
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

int pci_conf2_write(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 255)
		return -EINVAL;
	unsigned int dev = PCI_SLOT(devfn), fn = PCI_FUNC(devfn);
	if (dev & 0x10)
		return PCIBIOS_DEVICE_NOT_FOUND;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	outb((u8)(0xf0 | (fn << 1)), 0xcf8);
	outb((u8)bus, 0xcfa);
	switch (len) {
	case 1:
		outb((u8)value, conf2_port(dev, reg));
		break;
	case 2:
		outw((u16)value, conf2_port(dev, reg));
		break;
	case 4:
		outl(value, conf2_port(dev, reg));
		break;
	}
	outb(0, 0xcf8);
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

const pci_raw_ops pci_direct_conf1 = {
	.read = pci_conf1_read,
	.write = pci_conf1_write,
};

const pci_raw_ops pci_direct_conf2 = {
	.read = pci_conf2_read,
	.write = pci_conf2_write,
};

}

namespace {
// The year of the firmware's date ("mm/dd/yyyy" or "mm/dd/yy"), 0 when unknown.
int bios_year()
{
	const char *date = dmi_get_system_info(DMI_BIOS_DATE);
	if (!date)
		return 0;
	const char *slash = nullptr;
	for (const char *p = date; *p; p++)
		if (*p == '/')
			slash = p;
	if (!slash)
		return 0;
	int year = 0, digits = 0;
	for (const char *p = slash + 1; *p >= '0' && *p <= '9' && digits < 4; p++, digits++)
		year = year * 10 + (*p - '0');
	if (digits == 2)
		year += year < 70 ? 2000 : 1900;
	return digits >= 2 ? year : 0;
}

// Before the PCI core exists: look for a host bridge, a VGA card or an Intel or Compaq
// function on bus 0 through the candidate method.
bool pci_sanity_check(const pci_raw_ops *o)
{
	if ((pci_probe & PCI_OPT_NO_CHECKS) || bios_year() > 2000)
		return true;
	for (unsigned int devfn = 0; devfn < 0x100; devfn++) {
		u32 x;
		if (o->read(0, 0, devfn, PCI_CLASS_DEVICE, 2, &x))
			continue;
		if (x == PCI_CLASS_BRIDGE_HOST || x == PCI_CLASS_DISPLAY_VGA)
			return true;
		if (o->read(0, 0, devfn, PCI_VENDOR_ID, 2, &x))
			continue;
		if (x == 0x8086 || x == 0x0e11)
			return true;
	}
	return false;
}

bool pci_check_type1()
{
	unsigned long flags;
	local_irq_save(flags);
	outb(0x01, 0xcfb);
	u32 tmp = inl(0xcf8);
	outl(0x80000000, 0xcf8);
	bool works = inl(0xcf8) == 0x80000000 && pci_sanity_check(&pci_direct_conf1);
	outl(tmp, 0xcf8);
	local_irq_restore(flags);
	return works;
}

bool pci_check_type2()
{
	unsigned long flags;
	local_irq_save(flags);
	outb(0x00, 0xcfb);
	outb(0x00, 0xcf8);
	outb(0x00, 0xcfa);
	bool works = inb(0xcf8) == 0x00 && inb(0xcfa) == 0x00 && pci_sanity_check(&pci_direct_conf2);
	local_irq_restore(flags);
	return works;
}
}

extern "C" {

int pci_direct_probe(void)
{
	if (pci_probe & PCI_OPT_CONF1) {
		resource *region = request_region(0xcf8, 8, "PCI conf1");
		if (region) {
			if (pci_check_type1()) {
				raw_pci_ops = &pci_direct_conf1;
				port_cf9_safe = true;
				return 1;
			}
			__release_region(&ioport_resource, 0xcf8, 8);
		}
	}
	if (pci_probe & PCI_OPT_CONF2) {
		resource *region = request_region(0xcf8, 4, "PCI conf2");
		if (region) {
			resource *window = request_region(0xc000, 0x1000, "PCI conf2");
			if (window) {
				if (pci_check_type2()) {
					raw_pci_ops = &pci_direct_conf2;
					port_cf9_safe = true;
					return 2;
				}
				__release_region(&ioport_resource, 0xc000, 0x1000);
			}
			__release_region(&ioport_resource, 0xcf8, 4);
		}
	}
	return 0;
}

void pci_direct_init(int type)
{
	if (type == 0)
		return;
	printk(KERN_INFO "PCI: Using configuration type %d for base access\n", type);
	if (type == 1) {
		raw_pci_ops = &pci_direct_conf1;
		if (raw_pci_ext_ops)
			return;
		if (!(pci_probe & PCI_OPT_IO_ECS))
			return;
		printk(KERN_INFO "PCI: Using configuration type 1 for extended access\n");
		raw_pci_ext_ops = &pci_direct_conf1;
		return;
	}
	raw_pci_ops = &pci_direct_conf2;
}

}
