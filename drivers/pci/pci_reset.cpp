// Saving and restoring a function's configuration header, and resetting the function alone:
// by function-level reset, the advanced-features reset, a trip through D3hot, or a reset of
// the bus below its bridge when it is alone there.
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/msi.h>
#include <quorv/mutex.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/semaphore.h>

namespace {

// Resets one PCI function and carries its configuration registers across the reset. The reset
// methods share one contract: -ENOTTY means the method does not apply, and a nonzero probe asks
// only whether it would, before anything is written. pci_dev_reset tries them in turn and takes
// the first answer other than -ENOTTY. pci_reset_function wraps that in a probe, a save, a
// quieting of the function and a restore. The saved header lives in the pci_dev, with state_saved
// telling whether it may be written back.
constexpr u32 PCI_EXP_DEVCAP_FLR = 0x10000000;
constexpr u16 PCI_EXP_DEVCTL_BCR_FLR = 0x8000;
constexpr u16 PCI_EXP_DEVSTA_TRPND = 0x0020;
constexpr int PCI_CAP_ID_AF = 0x13;
constexpr int PCI_AF_CAP = 3;
constexpr u8 PCI_AF_CAP_TP = 0x01;
constexpr u8 PCI_AF_CAP_FLR = 0x02;
constexpr int PCI_AF_CTRL = 4;
constexpr u8 PCI_AF_CTRL_FLR = 0x01;
constexpr int PCI_AF_STATUS = 5;
constexpr u8 PCI_AF_STATUS_TP = 0x01;

// Waits, 100, 200 and 400 ms apart, for the pending-transactions bit to clear.
template <typename Pending> void wait_transactions(pci_dev *dev, Pending pending)
{
	// The first check comes at once, the others about 100, 300 and 700 ms after it. The shift
	// needs i to be at least 1, so the first pass must skip the sleep.
	for (int i = 0; i < 4; i++) {
		if (i)
			msleep((1 << (i - 1)) * 100);
		if (!pending())
			return;
	}
	dev_err(&dev->dev, "transaction is not cleared; proceeding with reset anyway\n");
}

int pcie_flr(pci_dev *dev, int probe)
{
	int exppos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!exppos)
		return -ENOTTY;
	u32 cap;
	pci_read_config_dword(dev, exppos + PCI_EXP_DEVCAP, &cap);
	if (!(cap & PCI_EXP_DEVCAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	wait_transactions(dev, [&] {
		u16 status;
		pci_read_config_word(dev, exppos + PCI_EXP_DEVSTA, &status);
		return (status & PCI_EXP_DEVSTA_TRPND) != 0;
	});
	pci_write_config_word(dev, exppos + PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_BCR_FLR);
	// The function may not answer configuration accesses until the reset is over, so nothing
	// touches it before this sleep ends.
	msleep(100);
	return 0;
}

int pci_af_flr(pci_dev *dev, int probe)
{
	int cappos = pci_find_capability(dev, PCI_CAP_ID_AF);
	if (!cappos)
		return -ENOTTY;
	u8 cap;
	pci_read_config_byte(dev, cappos + PCI_AF_CAP, &cap);
	if (!(cap & PCI_AF_CAP_TP) || !(cap & PCI_AF_CAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	wait_transactions(dev, [&] {
		u8 status;
		pci_read_config_byte(dev, cappos + PCI_AF_STATUS, &status);
		return (status & PCI_AF_STATUS_TP) != 0;
	});
	pci_write_config_byte(dev, cappos + PCI_AF_CTRL, PCI_AF_CTRL_FLR);
	msleep(100);
	return 0;
}

int pci_pm_reset(pci_dev *dev, int probe)
{
	if (!dev->pm_cap)
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &csr);
	// With this bit set the function keeps its state on the way from D3hot to D0, so the trip
	// would reset nothing.
	if (csr & PCI_PM_CTRL_NO_SOFT_RESET)
		return -ENOTTY;
	if (probe)
		return 0;
	if (dev->current_state != PCI_D0)
		return -EINVAL;
	// Only the power-state field changes: 0x0100 becomes 0x0103 for D3hot, then 0x0100 again for
	// D0.
	csr = (u16)((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D3hot);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(pci_pm_d3_delay);
	csr = (u16)((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D0);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(pci_pm_d3_delay);
	return 0;
}

int pci_parent_bus_reset(pci_dev *dev, int probe)
{
	// The reset hits everything on the bus, so it needs a bridge above to drive it, and neither a
	// bus below dev nor a sibling beside it.
	if (pci_is_root_bus(dev->bus) || dev->subordinate || !dev->bus->self)
		return -ENOTTY;
	pci_dev *pdev;
	list_for_each_entry(pdev, &dev->bus->devices, bus_list)
		if (pdev != dev)
			return -ENOTTY;
	if (probe)
		return 0;
	u16 ctrl;
	pci_read_config_word(dev->bus->self, PCI_BRIDGE_CONTROL, &ctrl);
	pci_write_config_word(dev->bus->self, PCI_BRIDGE_CONTROL, ctrl | PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	pci_write_config_word(dev->bus->self, PCI_BRIDGE_CONTROL, ctrl & ~PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	return 0;
}

int pci_dev_reset(pci_dev *dev, int probe)
{
	// A probe writes nothing, so it runs without the lock and without blocking user space from
	// configuration space.
	if (!probe) {
		pci_block_user_cfg_access(dev);
		down(&dev->dev.sem);
	}
	int rc = pcie_flr(dev, probe);
	// Only -ENOTTY moves on to the next method. A function that supports the power-state reset but
	// is not in D0 yields -EINVAL, and the bus reset is then not tried.
	if (rc == -ENOTTY)
		rc = pci_af_flr(dev, probe);
	if (rc == -ENOTTY)
		rc = pci_pm_reset(dev, probe);
	if (rc == -ENOTTY)
		rc = pci_parent_bus_reset(dev, probe);
	if (!probe) {
		up(&dev->dev.sem);
		pci_unblock_user_cfg_access(dev);
	}
	return rc;
}

}  // namespace

extern "C" {

int pci_save_state(pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, i * 4, &dev->saved_config_space[i]);
	// Set before the capability saves, so the header can be restored even if one of them fails.
	dev->state_saved = 1;
	int rc = pci_save_pcie_state(dev);
	if (rc)
		return rc;
	return pci_save_pcix_state(dev);
}

int pci_restore_state(pci_dev *dev)
{
	// Nothing saved counts as success, and no register is touched.
	if (!dev->state_saved)
		return 0;
	pci_restore_pcie_state(dev);
	// The BARs before the command register that enables their decoding.
	for (int i = 15; i >= 0; i--) {
		u32 val;
		pci_read_config_dword(dev, i * 4, &val);
		if (val != dev->saved_config_space[i]) {
			dev_printk(KERN_DEBUG, &dev->dev, "restoring config space at offset %#x (was %#x, writing %#x)\n",
				i, val, dev->saved_config_space[i]);
			pci_write_config_dword(dev, i * 4, dev->saved_config_space[i]);
		}
	}
	pci_restore_pcix_state(dev);
	pci_restore_msi_state(dev);
	pci_restore_iov_state(dev);
	// One save serves one restore: a second call finds the flag clear and does nothing.
	dev->state_saved = 0;
	return 0;
}

// Resets without saving or restoring, so the configuration registers are the caller's concern.
int __pci_reset_function(pci_dev *dev) { return pci_dev_reset(dev, 0); }

int pci_probe_reset_function(pci_dev *dev) { return pci_dev_reset(dev, 1); }

int pci_reset_function(pci_dev *dev)
{
	int rc = pci_dev_reset(dev, 1);
	if (rc)
		return rc;
	// Must come before the command register is overwritten, or the restore would bring back the
	// quieted value.
	pci_save_state(dev);
	// Interrupts off, no bus mastering, no decoding while the function resets.
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
	rc = pci_dev_reset(dev, 0);
	// Runs even when the reset failed, because the command register was changed either way.
	pci_restore_state(dev);
	return rc;
}

int pci_restore_standard_config(pci_dev *dev)
{
	// The recorded power state is refreshed first, since the test below relies on it.
	pci_update_current_state(dev, PCI_UNKNOWN);
	if (dev->current_state != PCI_D0) {
		int error = pci_set_power_state(dev, PCI_D0);
		if (error)
			return error;
	}
	return pci_restore_state(dev);
}

}  // extern "C"
