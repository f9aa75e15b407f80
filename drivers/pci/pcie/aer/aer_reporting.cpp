// The error-reporting switches of one function, for its driver and for the port service.
#include <quorv/aer.h>
#include <quorv/errno.h>
#include <quorv/export.h>

extern "C" {

// Switches a function's four error-reporting enables together and clears its latched uncorrectable
// errors. Both switches rewrite the device control word around the all_reporting mask, leaving its
// other fields alone. A function without the capability a call needs gets -EIO and is not written
// to.
static const u16 all_reporting = PCI_EXP_DEVCTL_CERE | PCI_EXP_DEVCTL_NFERE | PCI_EXP_DEVCTL_FERE |
				 PCI_EXP_DEVCTL_URRE;

int pci_enable_pcie_error_reporting(pci_dev *dev)
{
	// Reporting is turned on only for functions that have the error-reporting capability as well
	// as the PCI Express one; turning it off needs just the latter.
	if (!pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR))
		return -EIO;
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return -EIO;
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_DEVCTL, &reg16);
	pci_write_config_word(dev, pos + PCI_EXP_DEVCTL, (u16)(reg16 | all_reporting));
	return 0;
}
EXPORT_SYMBOL(pci_enable_pcie_error_reporting);

int pci_disable_pcie_error_reporting(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return -EIO;
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_DEVCTL, &reg16);
	pci_write_config_word(dev, pos + PCI_EXP_DEVCTL, (u16)(reg16 & ~all_reporting));
	return 0;
}
EXPORT_SYMBOL(pci_disable_pcie_error_reporting);

int pci_cleanup_aer_uncorrect_error_status(pci_dev *dev)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
	if (!pos)
		return -EIO;
	u32 status = 0;
	pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, &status);
	// Status bits clear when written as 1, so writing the value back clears exactly the errors
	// that were read.
	if (status)
		pci_write_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, status);
	return 0;
}
EXPORT_SYMBOL(pci_cleanup_aer_uncorrect_error_status);

}  // extern "C"
