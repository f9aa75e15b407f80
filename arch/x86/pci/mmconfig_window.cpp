// The memory-mapped configuration window of the host bridge across suspend to RAM. The waking
// firmware of some chipsets resets the bridge's window register and does not set it again, so
// every extended configuration space would read as all ones after the wake-up: the register as
// found at start-up and at each suspend is written back before any other function resumes.
#include <quorv/pci.h>

namespace {

// Q35's memory controller hub: a 64-bit register, bit 0 enables the window.
constexpr u16 q35_mch = 0x29c0;
constexpr int q35_pciexbar = 0x60;

u32 saved_pciexbar[2];

void q35_save_pciexbar(pci_dev *dev)
{
	pci_read_config_dword(dev, q35_pciexbar, &saved_pciexbar[0]);
	pci_read_config_dword(dev, q35_pciexbar + 4, &saved_pciexbar[1]);
}

void q35_restore_pciexbar(pci_dev *dev)
{
	u32 lo = 0, hi = 0;
	pci_read_config_dword(dev, q35_pciexbar, &lo);
	pci_read_config_dword(dev, q35_pciexbar + 4, &hi);
	// Only a window that was open is opened again.
	if (!(saved_pciexbar[0] & 1) || (lo == saved_pciexbar[0] && hi == saved_pciexbar[1]))
		return;
	// The high half first: the window opens with the low half's enable bit at its full address.
	pci_write_config_dword(dev, q35_pciexbar + 4, saved_pciexbar[1]);
	pci_write_config_dword(dev, q35_pciexbar, saved_pciexbar[0]);
	dev_info(&dev->dev, "configuration window restored\n");
}

} // namespace

DECLARE_PCI_FIXUP_FINAL(0x8086, q35_mch, q35_save_pciexbar);
DECLARE_PCI_FIXUP_SUSPEND(0x8086, q35_mch, q35_save_pciexbar);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, q35_mch, q35_restore_pciexbar);
