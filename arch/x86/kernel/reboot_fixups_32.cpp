// Board-specific resets of a few embedded chipsets, tried before the keyboard controller.
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/reboot.h>
#include <quorv/hardirq.h>
#include <quorv/pci.h>

namespace {

void cs5530a_warm_reset(pci_dev *dev)
{
	pci_write_config_byte(dev, 0x44, 0x1);
	udelay(50);
}

void cs5536_warm_reset(pci_dev *)
{
	wrmsrl(0x51400017, 1ULL);  // soft reset
	udelay(50);
}

// Arms the chipset watchdog with its shortest period, then resets through port 0x92.
void rdc321x_reset(pci_dev *)
{
	outl(0x80003840, 0xcf8);
	unsigned int watchdog = inl(0xcfc) | 0x1600;
	outl(watchdog, 0xcfc);
	outb(1, 0x92);
}

struct device_fixup {
	unsigned int vendor;
	unsigned int device;
	void (*reboot_fixup)(pci_dev *dev);
};

constexpr device_fixup fixups_table[] = {
	{0x1078, 0x0100, cs5530a_warm_reset},
	{0x1022, 0x2090, cs5536_warm_reset},
	{0x100b, 0x0510, cs5530a_warm_reset},
	{0x17f3, 0x6030, rdc321x_reset},
};

}  // namespace

extern "C" void mach_reboot_fixups(void)
{
	// A restart from an interrupt (a panic there) cannot walk the bus: the look-ups sleep.
	if (in_interrupt())
		return;
	for (const device_fixup &fixup : fixups_table) {
		pci_dev *dev = pci_get_device(fixup.vendor, fixup.device, nullptr);
		if (!dev)
			continue;
		fixup.reboot_fixup(dev);
		pci_dev_put(dev);
	}
}
